/*
 * Turns elapsed time into instructions carried out by the processes of the simulated CPUs. Each
 * poll works out how many instructions are due, gives that number to every CPU in slices, and each
 * CPU divides its slice among its running processes. A process's turn copies its context image out
 * of its PSO, fetches and decodes code through a window, works on the copy, and writes the stack
 * and then the image back at the end. Decoded instructions may be kept between turns, but each
 * window of code read is compared with them first, so code rewritten in the object is noticed. A
 * process that meets a breakpoint stays in the run set and is held until its IP or the bytes there
 * change.
 */
#include "sim/executor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "sim/little_endian.h"
#include "sim/world_processes.h"
#include "sim/world_system.h"

namespace tv::sim {

namespace {

// ----- the two instruction sets, line for line as their files read -----

constexpr OpPattern kX16[] = {
    {0xFFFF, 0x0FF0, 2, Op::Ret, "RET"},      {0xFFFF, 0x1FF0, 2, Op::Halt, "HALT"},
    {0xFFFF, 0x2FF0, 2, Op::Bkpt, "BKPT"},    {0xFFFF, 0x3FF0, 2, Op::Nop, "NOP"},
    {0x0FFF, 0x0BF0, 2, Op::JmpReg, "JMP"},   {0x0FFF, 0x0CF0, 2, Op::CallReg, "CALL"},
    {0x0FFF, 0x0DF0, 2, Op::Push, "PUSH"},    {0x0FFF, 0x0EF0, 2, Op::Pop, "POP"},
    {0xF00F, 0x0004, 2, Op::Mov, "MOV"},      {0xF00F, 0x1004, 2, Op::Add, "ADD"},
    {0xF00F, 0x2004, 2, Op::Sub, "SUB"},      {0xF00F, 0x3004, 2, Op::Cmp, "CMP"},
    {0xF00F, 0x4004, 2, Op::And, "AND"},      {0xF00F, 0x5004, 2, Op::Or, "OR"},
    {0xF00F, 0x6004, 2, Op::Xor, "XOR"},      {0xF00F, 0x0005, 2, Op::MovImm, "MOV"},
    {0xF00F, 0x1005, 2, Op::AddImm, "ADD"},   {0xF00F, 0x2005, 2, Op::SubImm, "SUB"},
    {0xF00F, 0x3005, 2, Op::CmpImm, "CMP"},   {0x0FFF, 0x00FC, 4, Op::MovImm, "MOV"},
    {0x0FFF, 0x01FC, 4, Op::AddImm, "ADD"},   {0x0FFF, 0x03FC, 4, Op::CmpImm, "CMP"},
    {0xFFFF, 0x08FC, 4, Op::CallRel, "CALL"}, {0xF80F, 0x1002, 4, Op::BranchFar, "BTL"},
    {0xF80F, 0x1802, 4, Op::BranchFar, "BFL"}, {0x0F0F, 0x0002, 2, Op::Branch, "BEQ"},
    {0x0F0F, 0x0802, 2, Op::Branch, "BNE"},   {0x0F0F, 0x0102, 2, Op::Branch, "BCS"},
    {0x0F0F, 0x0902, 2, Op::Branch, "BCC"},   {0x0F0F, 0x0202, 2, Op::Branch, "BMI"},
    {0x0F0F, 0x0A02, 2, Op::Branch, "BPL"},   {0x0F0F, 0x0302, 2, Op::Branch, "BVS"},
    {0x0F0F, 0x0B02, 2, Op::Branch, "BVC"},   {0x070F, 0x0702, 2, Op::Branch, "BRA"},
    {0x080F, 0x0002, 2, Op::Branch, "BT"},    {0x080F, 0x0802, 2, Op::Branch, "BF"},
    {0x000F, 0x0001, 2, Op::Loop, "LOOP"},    {0xFFFF, 0x005C, 2, Op::Br, "SPIN"},
    {0x007F, 0x005C, 2, Op::Br, "BR"},
};

// Order matters here as in kX16, since match() takes the first hit. BRA masks out the lowest
// opcode bit, so condition code 7 matches with 0xC4 and 0xC5 alike, and it must stand before BT
// and BF. Those two ignore the condition and so catch what is left, codes 4 to 6.
constexpr OpPattern kX32[] = {
    {0xFFFFFFFF, 0xC8, 4, Op::Ret, "RET"},         {0xFFFFFFFF, 0xC9, 4, Op::Halt, "HALT"},
    {0xFFFFFFFF, 0xCC, 4, Op::Bkpt, "BKPT"},       {0xFFFFFFFF, 0x90, 4, Op::Nop, "NOP"},
    {0xE0FFFFFF, 0xC2, 4, Op::JmpReg, "JMP"},      {0xE0FFFFFF, 0xC3, 4, Op::CallReg, "CALL"},
    {0xE0FFFFFF, 0xD0, 4, Op::Push, "PUSH"},       {0xE0FFFFFF, 0xD1, 4, Op::Pop, "POP"},
    {0xE0E0FFFF, 0x01, 4, Op::Mov, "MOV"},         {0xE0E0FFFF, 0x02, 4, Op::Add, "ADD"},
    {0xE0E0FFFF, 0x03, 4, Op::Sub, "SUB"},         {0xE0E0FFFF, 0x04, 4, Op::Cmp, "CMP"},
    {0xE0E0FFFF, 0x05, 4, Op::And, "AND"},         {0xE0E0FFFF, 0x06, 4, Op::Or, "OR"},
    {0xE0E0FFFF, 0x07, 4, Op::Xor, "XOR"},         {0xE00000FF, 0x11, 4, Op::MovImm, "MOV"},
    {0xE00000FF, 0x12, 4, Op::AddImm, "ADD"},      {0xE00000FF, 0x13, 4, Op::SubImm, "SUB"},
    {0xE00000FF, 0x14, 4, Op::CmpImm, "CMP"},      {0xE00000FF, 0x000000C4, 4, Op::Branch, "BEQ"},
    {0xE00000FF, 0x000000C5, 4, Op::Branch, "BNE"}, {0xE00000FF, 0x200000C4, 4, Op::Branch, "BCS"},
    {0xE00000FF, 0x200000C5, 4, Op::Branch, "BCC"}, {0xE00000FF, 0x400000C4, 4, Op::Branch, "BMI"},
    {0xE00000FF, 0x400000C5, 4, Op::Branch, "BPL"}, {0xE00000FF, 0x600000C4, 4, Op::Branch, "BVS"},
    {0xE00000FF, 0x600000C5, 4, Op::Branch, "BVC"}, {0xE00000FE, 0xE00000C4, 4, Op::Branch, "BRA"},
    {0x000000FF, 0xC4, 4, Op::Branch, "BT"},       {0x000000FF, 0xC5, 4, Op::Branch, "BF"},
    {0xE00000FF, 0xC6, 4, Op::Loop, "LOOP"},       {0x000000FF, 0xCA, 4, Op::Br, "BR"},
    {0x000000FF, 0xCB, 4, Op::CallRel, "CALL"},
};

// Per low byte, the patterns that can match it, in table order.
template <size_t N>
struct ByLowByte {
  // Positions are kept as uint8_t, so a table may have at most 256 entries.
  std::array<std::vector<uint8_t>, 256> candidates;
  // Compares only the mask and value bits that lie in the first code byte. In kX16 the byte 0x5C
  // selects both SPIN and BR, in that order, while 0xDC selects BR alone because its mask leaves
  // bit 7 free.
  explicit ByLowByte(const OpPattern (&table)[N]) {
    for (unsigned b = 0; b < 256; ++b)
      for (size_t i = 0; i < N; ++i)
        if ((b & table[i].mask & 0xFF) == (table[i].value & 0xFF)) candidates[b].push_back(static_cast<uint8_t>(i));
  }
};

// Returns the first pattern in table order that fits, or a match without a pattern when there is
// none or no byte is available. The low byte narrows the search and the full mask then decides.
template <size_t N>
OpMatch match(const OpPattern (&table)[N], const ByLowByte<N>& index, const uint8_t* code, size_t available) {
  OpMatch m;
  if (available == 0) return m;
  const size_t n = std::min<size_t>(available, 4);
  const uint32_t raw = static_cast<uint32_t>(LoadLE(code, n));
  for (uint8_t i : index.candidates[code[0]]) {
    const OpPattern& p = table[i];
    // A long form cut off by the end of the code is passed over, and a shorter pattern further
    // down may still match. In kX16 a branch whose top four bits are 1 is a long branch with four
    // bytes available, but a short one with only two.
    if (p.length > available) continue;
    // Cuts the word to the instruction's own bytes. The four-byte case is kept apart because
    // shifting a 32-bit value by 32 is undefined.
    const uint32_t word = p.length >= 4 ? raw : raw & ((uint32_t{1} << (8 * p.length)) - 1);
    if ((word & p.mask) == p.value) {
      m.pattern = &p;
      m.word = word;
      return m;
    }
  }
  return m;
}

// Takes the low `bits` bits of v as a signed number; higher bits are dropped first, so callers
// need not mask. With 4 bits, 15 becomes (15 ^ 8) - 8 = -1 and 7 stays 7.
int64_t signExtend(uint64_t v, unsigned bits) {
  const uint64_t sign = uint64_t{1} << (bits - 1);
  v &= (sign << 1) - 1;
  return static_cast<int64_t>((v ^ sign) - sign);
}

// Little-endian words of the context image and the stack, read and written
// whole (memcpy, so the offset needs no alignment).
template <typename T>
T loadWord(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return static_cast<T>(LoadLE(p, sizeof(T)));
  }
}
template <typename T>
void storeWord(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    StoreLE(p, v, sizeof(T));
  }
}
// The 5-byte fields (IP, stack pointers).
uint64_t load40(const uint8_t* p) { return loadWord<uint32_t>(p) | uint64_t{p[4]} << 32; }
// Writes exactly five bytes; the three after them in the image keep their values.
void store40(uint8_t* p, uint64_t v) {
  storeWord(p, static_cast<uint32_t>(v));
  p[4] = static_cast<uint8_t>(v >> 32);
}

// The standard context of the current frame, as the debugger sees it.
struct Context {
  static constexpr size_t kMaxBytes = 976;  // StandardContextBytes(true)
  bool x32 = false;
  size_t size = 0;
  std::array<uint8_t, kMaxBytes> image{};
  uint64_t at = 0;  // PSO offset of the image

  static size_t lowOf(unsigned r) { return 0x50 + 8 * r; }
  // The AFRs follow 16 bytes per register: 0x50 + 16 * 32 = 0x250 in X32 and 0x50 + 16 * 16 =
  // 0x150 in X16. x32 must therefore be set before any flag is touched.
  size_t afrOf(unsigned r) const { return (x32 ? 0x250 : 0x150) + 8 * r; }
  uint64_t reg(unsigned r) const { return loadWord<uint64_t>(&image[lowOf(r)]); }
  void setReg(unsigned r, uint64_t v) { storeWord(&image[lowOf(r)], v); }
  uint32_t afrWord(unsigned r) const { return loadWord<uint32_t>(&image[afrOf(r)]); }
  bool flag(unsigned r, unsigned bit) const { return (afrWord(r) >> bit) & 1; }
  // Flags belong to a register, not to the process. The four arithmetic bits are replaced together
  // and the other bits of the AFR are kept.
  void setFlags(unsigned r, bool z, bool c, bool s, bool o) {
    uint32_t a = afrWord(r);
    a &= ~((1u << afr::ZF) | (1u << afr::CF) | (1u << afr::SF) | (1u << afr::OF));
    a |= (z ? 1u << afr::ZF : 0) | (c ? 1u << afr::CF : 0) | (s ? 1u << afr::SF : 0) | (o ? 1u << afr::OF : 0);
    storeWord(&image[afrOf(r)], a);
  }
  uint32_t ip() const { return loadWord<uint32_t>(&image[8]); }
  // Clears the fifth byte of the field as well, since the value has only 32 bits.
  void setIp(uint32_t ip) { store40(&image[8], ip); }
  unsigned cpl() const { return (image[2] >> 2) & 3u; }
  // Each CPL has a 16-byte slot with the offset first and the selector 8 bytes in. CPL 2, for
  // example, uses 0x30 and 0x38.
  uint64_t spOffset() const { return load40(&image[0x10 + 16 * cpl()]); }
  void setSpOffset(uint64_t v) { store40(&image[0x10 + 16 * cpl()], v); }
  uint32_t spSelector() const { return loadWord<uint32_t>(&image[0x18 + 16 * cpl()]) & 0xFFFFFFu; }
  uint32_t codeSelector() const { return loadWord<uint32_t>(&image[x32 ? 0x3B8 : 0x238]) & 0xFFFFFFu; }
};

// The condition of a conditional branch: the flag of the condition code in
// the register's AFR, inverted when asked; code 7 is always true.
bool condition(const Context& c, unsigned reg, unsigned code, bool invert) {
  static constexpr unsigned kBits[] = {afr::ZF, afr::CF, afr::SF, afr::OF, afr::IF, afr::NF, afr::DF};
  // Has to come before the lookup, as kBits ends at code 6. It also means that `invert` has no
  // effect on code 7.
  if (code >= 7) return true;
  return c.flag(reg, kBits[code]) != invert;
}

// One instruction as it stands at its code offset, with its operand fields
// taken apart and its branch target worked out. `got` is 0 in a slot not
// decoded yet.
struct Decoded {
  Op op = Op::Undefined;
  uint8_t length = 0;  // bytes of the instruction
  uint8_t got = 0;     // code bytes there were at its offset (up to 4)
  uint8_t rd = 0, rs = 0, rn = 0;
  uint8_t target = 0;  // the register an ALU or MOV instruction writes
  uint8_t cond = 0;    // a branch's condition code
  bool invert = false;
  uint32_t raw = 0;    // those bytes, little-endian
  uint32_t to = 0;     // where a branch, LOOP or call by distance goes when taken
  int64_t imm = 0;
};

// Matches the bytes and fills in every operand field the encoding could have, whether or not the
// operation uses it. An undefined instruction comes back with length 0 but with its raw bytes and
// `got` set, so it can be kept like any other. `ip` is needed because branch targets are stored as
// absolute offsets.
Decoded decode(uint32_t ip, const uint8_t* bytes, size_t got, bool x32) {
  Decoded d;
  d.got = static_cast<uint8_t>(got);
  d.raw = static_cast<uint32_t>(LoadLE(bytes, got));
  const OpMatch m = x32 ? MatchX32(bytes, got) : MatchX16(bytes, got);
  d.op = m.op();
  if (d.op == Op::Undefined) return d;
  const uint32_t w = m.word;
  const unsigned len = m.pattern->length;
  d.length = static_cast<uint8_t>(len);
  const unsigned rd = x32 ? (w >> 24) & 31u : (w >> 4) & 15u;
  const unsigned rs = x32 ? (w >> 16) & 31u : (w >> 8) & 15u;
  const unsigned rn = x32 ? rd : (w >> 12) & 15u;  // the register of JMP/CALL/PUSH/POP/LOOP/long forms
  int64_t imm = 0;
  // X32 holds its constant in bits 8 to 23 and the X16 long form in its upper half, both signed.
  // The X16 short form has four unsigned bits: 0x0525 is MOV R2,#5.
  if (x32) {
    imm = signExtend(w >> 8, 16);
  } else if (len == 4) {
    imm = signExtend(w >> 16, 16);
  } else {
    imm = (w >> 8) & 15;
  }
  // In the X16 long form bits 4 to 7 are part of the opcode, so the register comes from bits 12 to
  // 15. 0x30FC, for example, names R3, while rd would read as 15.
  const unsigned dest = (x32 || len == 2) ? rd : rn;
  d.rd = static_cast<uint8_t>(rd);
  d.rs = static_cast<uint8_t>(rs);
  d.rn = static_cast<uint8_t>(rn);
  d.imm = imm;
  switch (d.op) {
    case Op::MovImm:
    case Op::AddImm:
    case Op::SubImm:
    case Op::CmpImm:
      d.target = static_cast<uint8_t>(dest);
      break;
    case Op::Mov:
    case Op::Add:
    case Op::Sub:
    case Op::Cmp:
    case Op::And:
    case Op::Or:
    case Op::Xor:
      d.target = static_cast<uint8_t>(rd);
      break;
    case Op::CallRel:
      // Distances count from the instruction's own offset, in units of 4 bytes for X32 and 2 for
      // X16. An X16 call at 16 with distance 12 goes to 16 + 24 = 40.
      d.to = static_cast<uint32_t>(ip + (x32 ? 4 * signExtend(w >> 8, 24) : 2 * imm));
      break;
    case Op::Branch:
    case Op::BranchFar: {
      d.cond = static_cast<uint8_t>(x32 ? (w >> 29) & 7u : (w >> 8) & 7u);
      // X32 inverts through the lowest opcode bit (0xC5 against 0xC4), X16 through bit 11. The X16
      // word 0x2812 at offset 10 tests ZF of R1 inverted, with distance 2, so its target is 14.
      d.invert = x32 ? (w & 1u) : ((w >> 11) & 1u);
      int64_t dist = 0;
      if (x32) {
        dist = 4 * signExtend(w >> 8, 16);
      } else if (d.op == Op::BranchFar) {
        dist = 2 * signExtend(w >> 16, 16);
      } else {
        dist = 2 * signExtend(w >> 12, 4);
      }
      d.to = static_cast<uint32_t>(ip + dist);
      break;
    }
    case Op::Loop:
      // The X16 form stores 256 plus the negative distance in eight bits, so it can only go back,
      // by 1 to 256 words. 0x2FF1 at offset 6 holds 255, that is -1, and goes to 4.
      d.to = static_cast<uint32_t>(x32 ? ip + 4 * signExtend(w >> 8, 16)
                                       : ip + 2 * (static_cast<int64_t>((w >> 4) & 0xFF) - 256));
      break;
    case Op::Br:
      d.to = static_cast<uint32_t>(x32 ? ip + 4 * signExtend(w >> 8, 24) : ip + 2 * signExtend(w >> 7, 9));
      break;
    default:
      break;
  }
  return d;
}

}  // namespace

// The decoded instructions of one code object in one mode: per block of
// kBlock code bytes, the bytes as they were read and a slot per offset.
struct DecodedCode {
  // CodeReader starts its windows at multiples of half its window size, which is this size.
  // Windows therefore consist of whole blocks, and only the last block of an object can be
  // shorter. The two constants have to change together.
  static constexpr size_t kBlock = 512;
  struct Block {
    size_t bytes = 0;  // how many of `code` the object has
    std::array<uint8_t, kBlock> code{};
    std::array<Decoded, kBlock> slots{};
  };
  uint64_t length = 0;
  std::vector<std::unique_ptr<Block>> blocks;  // by offset / kBlock; null until read

  // Forgets everything decoded and makes room for the new length, rounded up to whole blocks: 700
  // bytes need two, and an empty object none.
  void reset(uint64_t objectLength) {
    length = objectLength;
    blocks.clear();
    blocks.resize(static_cast<size_t>((objectLength + kBlock - 1) / kBlock));
  }
  // The window [base, base + n) as just read from the object: every block
  // whose bytes differ from the copy is decoded afresh, and so are the last
  // slots of the block before it, whose instructions may reach into it.
  void check(uint64_t base, const uint8_t* window, size_t n) {
    // `base` must be a multiple of kBlock, and the window must reach to the end of its last block
    // or of the object, because each comparison covers a whole block.
    for (uint64_t at = base; at < base + n;) {
      const size_t index = static_cast<size_t>(at / kBlock);
      const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kBlock, length - index * kBlock));
      const uint8_t* now = window + (at - base);
      std::unique_ptr<Block>& b = blocks[index];
      if (!b || b->bytes != bytes || std::memcmp(b->code.data(), now, bytes) != 0) {
        if (!b) b = std::make_unique<Block>();
        b->bytes = bytes;
        std::memcpy(b->code.data(), now, bytes);
        // Setting `got` to 0 is enough to discard a slot; the next fetch there decodes over the
        // old fields.
        for (Decoded& d : b->slots) d.got = 0;
        // Instructions have at most 4 bytes, so only those at offsets 509, 510 and 511 of the
        // block before can have used bytes of this one.
        if (index > 0 && blocks[index - 1])
          for (size_t i = kBlock - 3; i < kBlock; ++i) blocks[index - 1]->slots[i].got = 0;
      }
      at += bytes;
    }
  }
  // The block must already have been through check(), otherwise its pointer is null.
  // CodeReader::fetch ensures this by loading the window first.
  Decoded& slot(uint32_t ip) { return blocks[ip / kBlock]->slots[ip % kBlock]; }
};

namespace {

// Code bytes read through a window, so a run costs one object read per
// window. With decoded code to keep, each window read is checked against it
// and an instruction is decoded once; without, each fetch decodes.
class CodeReader {
 public:
  CodeReader(const Cpu& cpu, uint32_t selector, bool x32, DecodedCode* decoded)
      : cpu_(cpu), selector_(selector), x32_(x32), decoded_(decoded) {
    length_ = cpu.objectLength(selector).value_or(0);
    // Slots decoded near the old end may have seen fewer bytes than there are now, so a changed
    // length drops them all.
    if (decoded_ && decoded_->length != length_) decoded_->reset(length_);
  }
  // The instruction at `ip`; null when no code byte can be read there.
  const Decoded* fetch(uint32_t ip) {
    if (ip >= length_) return nullptr;
    const size_t n = length_ - ip < 4 ? static_cast<size_t>(length_ - ip) : 4;
    // The window must hold all `n` bytes, not just the first, or an instruction across its end
    // would be decoded from bytes that were not read.
    if (!(ip >= base_ && ip + n <= base_ + size_) && !load(ip)) return nullptr;
    const uint8_t* at = bytes_.data() + (ip - base_);
    // Without a cache the result lies in scratch_, so the returned pointer holds only until the
    // next fetch.
    if (!decoded_) {
      scratch_ = decode(ip, at, n, x32_);
      return &scratch_;
    }
    Decoded& d = decoded_->slot(ip);
    if (d.got == 0) d = decode(ip, at, n, x32_);
    return &d;
  }

 private:
  static constexpr size_t kWindow = 1024;
  bool load(uint32_t ip) {
    // Rounds down to a multiple of 512, so that the window has at least 513 bytes from `ip` on
    // unless the object ends sooner. An IP of 1500 gives a base of 1024.
    base_ = ip & ~uint64_t{kWindow / 2 - 1};
    size_ = static_cast<size_t>(std::min<uint64_t>(kWindow, length_ - base_));
    if (cpu_.readObject(selector_, base_, bytes_.data(), size_) != Access::Ok) {
      // Marks the window as empty, so a later fetch tries the read again instead of using the
      // buffer.
      size_ = 0;
      return false;
    }
    if (decoded_) decoded_->check(base_, bytes_.data(), size_);
    return true;
  }
  const Cpu& cpu_;
  uint32_t selector_;
  bool x32_;
  DecodedCode* decoded_;
  uint64_t length_ = 0;
  uint64_t base_ = 0;
  size_t size_ = 0;  // 0: no window
  std::array<uint8_t, kWindow> bytes_;
  Decoded scratch_;
};

// The stack near the stack pointer, read once per run and written back at
// its end, so pushes and pops cost no object walk each.
class StackWindow {
 public:
  StackWindow(Cpu& cpu, uint32_t selector) : cpu_(cpu), selector_(selector) {
    length_ = cpu.objectLength(selector).value_or(0);
  }
  ~StackWindow() { flush(); }
  // A value of 4 or 8 bytes.
  bool read(uint64_t offset, uint64_t& value, size_t n) {
    if (!cover(offset, n)) return false;
    const uint8_t* p = bytes_.data() + (offset - base_);
    value = n == 8 ? loadWord<uint64_t>(p) : loadWord<uint32_t>(p);
    return true;
  }
  bool write(uint64_t offset, uint64_t value, size_t n) {
    if (!cover(offset, n)) return false;
    uint8_t* p = bytes_.data() + (offset - base_);
    if (n == 8) {
      storeWord(p, value);
    } else {
      storeWord(p, static_cast<uint32_t>(value));
    }
    dirty_ = true;
    return true;
  }
  // Writes the whole window back if any of it changed. Clearing the mark makes a second call, such
  // as the one from the destructor, do nothing.
  void flush() {
    if (dirty_) cpu_.writeObject(selector_, base_, bytes_.data(), size_);
    dirty_ = false;
  }

 private:
  static constexpr uint64_t kWindow = 512;
  bool cover(uint64_t offset, size_t n) {
    // Compares by subtraction, so an offset near the top of the 64-bit range cannot wrap round and
    // pass.
    if (offset > length_ || n > length_ - offset) return false;
    if (size_ != 0 && offset >= base_ && offset + n <= base_ + size_) return true;
    // Changed bytes must go out before base_ moves, or they would be lost or written at the wrong
    // offset.
    flush();
    // Centres the window on the access, because pushes go down from it and pops go up. Offset 1000
    // gives a window from 744 to 1255.
    base_ = offset > kWindow / 2 ? offset - kWindow / 2 : 0;
    size_ = static_cast<size_t>(std::min<uint64_t>(kWindow, length_ - base_));
    if (offset + n > base_ + size_ || cpu_.readObject(selector_, base_, bytes_.data(), size_) != Access::Ok) {
      size_ = 0;
      return false;
    }
    return true;
  }
  Cpu& cpu_;
  uint32_t selector_;
  uint64_t length_ = 0;
  uint64_t base_ = 0;
  size_t size_ = 0;  // 0: no window
  std::array<uint8_t, kWindow> bytes_;
  bool dirty_ = false;
};

// The index is built on the first call and then shared by all matches of this set.
const ByLowByte<std::size(kX16)>& x16Index() {
  static const ByLowByte<std::size(kX16)> index(kX16);
  return index;
}
const ByLowByte<std::size(kX32)>& x32Index() {
  static const ByLowByte<std::size(kX32)> index(kX32);
  return index;
}

// HALT and faults end a process this way, taking both steps together. A breakpoint takes neither
// and leaves the process held instead.
void stop(Cpu& cpu, uint32_t codeObject, uint32_t pso) {
  cpu.stopProcess(codeObject);
  SetProcessActive(cpu, pso, false);
}

}  // namespace

OpMatch MatchX16(const uint8_t* code, size_t available) { return match(kX16, x16Index(), code, available); }
OpMatch MatchX32(const uint8_t* code, size_t available) { return match(kX32, x32Index(), code, available); }

// These are defaulted here, below the definition of DecodedCode, because destroying the
// unique_ptrs in decoded_ needs the complete type.
Executor::Executor() = default;
Executor::~Executor() = default;
Executor::Executor(Executor&&) noexcept = default;
Executor& Executor::operator=(Executor&&) noexcept = default;

// Switching the cache off also frees what it held. Results do not depend on it, as both ways use
// the same decode().
void Executor::setDecodeCache(bool on) {
  decodeCache_ = on;
  if (!on) decoded_.clear();
}

void Executor::poll(World& world, Clock::time_point now) {
  // The first call, or a clock that went back, only sets the starting point and runs nothing.
  if (!last_ || now < *last_) {
    last_ = now;
    return;
  }
  if (rate_.instructionsPerSecond == 0) {
    // Moving the time on while the rate is 0 keeps a later rate change from releasing a burst for
    // the idle period.
    last_ = now;
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_).count();
  // Rounded down, with the product taken in floating point so that it cannot overflow 64 bits. At
  // 1000 instructions per second, 2.5 ms make 2 due; last_ then moves on by 2 ms and the remaining
  // 0.5 ms counts next time.
  const uint64_t due = static_cast<uint64_t>(
      static_cast<long double>(elapsed) * static_cast<long double>(rate_.instructionsPerSecond) / 1e9L);
  if (due == 0) return;  // the time keeps adding up until an instruction is due
  uint64_t n = due;
  // At the bound the surplus time is given up, so a long pause is not caught up over the following
  // polls.
  if (n >= rate_.maxPerPoll) {
    n = rate_.maxPerPoll;
    last_ = now;
  } else {
    *last_ += std::chrono::nanoseconds(static_cast<int64_t>(n * 1'000'000'000ull / rate_.instructionsPerSecond));
  }
  // In slices, so the host-time bound is checked often enough to hold.
  constexpr uint64_t kSlice = 4096;
  // Measures the host's real time, independent of the `now` passed in. The check comes after each
  // slice, so at least one slice is run however small the bound.
  const auto stopAt = Clock::now() + rate_.maxPollTime;
  for (uint64_t left = n; left > 0;) {
    const uint64_t step = std::min(left, kSlice);
    // Every CPU gets the full step, so the rate applies to each CPU and is not divided among them.
    for (uint8_t number : world.cpuNumbers())
      if (Cpu* cpu = world.cpu(number)) run(*cpu, step);
    left -= step;
    if (left > 0 && Clock::now() >= stopAt) {
      last_ = now;  // what was not run is dropped, as with the count bound
      break;
    }
  }
}

uint64_t Executor::run(Cpu& cpu, uint64_t n) {
  // Works on a copy, because a HALT or a fault inside the loop takes a process out of the run set.
  const std::vector<uint32_t> processes(cpu.runningProcesses().begin(), cpu.runningProcesses().end());
  if (processes.empty() || n == 0) return 0;
  uint64_t done = 0;
  // The first n % size processes get one more: 10 instructions for 3 processes make 4, 3 and 3.
  // What a held or stopped process leaves unused is not passed on to the others.
  const uint64_t share = n / processes.size();
  for (size_t i = 0; i < processes.size(); ++i)
    done += runProcess(cpu, processes[i], share + (i < n % processes.size() ? 1 : 0));
  return done;
}

// Runs up to n instructions of one process and returns how many were counted. Returns 0 without
// running when the object is not a program, its PSO or context cannot be read, its context names
// other code, or it is still held at a breakpoint.
uint64_t Executor::runProcess(Cpu& cpu, uint32_t codeObject, uint64_t n) {
  uint8_t b[12] = {};
  if (n == 0 || !cpu.isProgram(codeObject) || cpu.readObject(codeObject, 72, b, 4) != Access::Ok) return 0;
  const uint32_t pso = static_cast<uint32_t>(LoadLE(b, 4) & 0xFFFFFFu);
  if (pso == 0 || cpu.readObject(pso, 52, b, 12) != Access::Ok) return 0;
  Context c;
  // The context lies 8 bytes past the sum of the two 4-byte fields at 52 and 60 of the PSO, the
  // same place AddProgramProcess fills in.
  c.at = LoadLE(b, 4) + LoadLE(b + 8, 4) + 8;
  if (cpu.readObject(pso, c.at, b, 4) != Access::Ok) return 0;
  // The mode has to be known before the size of the image is. The upper five bits of byte 3 hold
  // the instruction set number: 0x08 gives 1, hence X32, and 0x00 gives X16.
  c.x32 = (b[3] >> 3) != 0;
  c.size = StandardContextBytes(c.x32);
  if (cpu.readObject(pso, c.at, c.image.data(), c.size) != Access::Ok) return 0;

  // A process runs the code object it was started from; anything else (an
  // object that is no process, a context that names other code) stays put.
  const uint32_t code = c.codeSelector();
  if (code != codeObject) return 0;
  DecodedCode* decoded = nullptr;
  if (decodeCache_) {
    // The mode is part of the key because the same bytes decode differently in X16 and X32.
    std::unique_ptr<DecodedCode>& d = decoded_[CodeKey{cpu.number(), code, c.x32}];
    if (!d) d = std::make_unique<DecodedCode>();
    decoded = d.get();
  }
  CodeReader reader(cpu, code, c.x32, decoded);
  const auto key = std::make_pair(cpu.number(), pso);

  if (auto it = held_.find(key); it != held_.end()) {
    // Waiting at a breakpoint: go on only once the code there has changed.
    uint8_t bytes[4] = {};
    const Decoded* d = reader.fetch(it->second.ip);
    const size_t got = d ? d->got : 0;
    StoreLE(bytes, d ? d->raw : 0, got);
    // Stays held only while the IP and all the bytes recorded there, up to four, are unchanged. If
    // no byte can be read any more, `got` is 0, the comparison fails, and the loop below reports
    // the fault.
    if (it->second.ip == c.ip() && std::equal(bytes, bytes + got, it->second.bytes.begin(), it->second.bytes.end()))
      return 0;
    held_.erase(it);
  }

  uint64_t done = 0;
  // The selector names the object at fault, which is the stack for failed pushes and pops and the
  // code otherwise. The IP is left on the instruction that failed.
  auto fault = [&](uint32_t selector, uint8_t errorCode) {
    RecordSystemError(cpu, {selector, pso, errorCode});
    stop(cpu, codeObject, pso);
  };
  StackWindow stack(cpu, c.spSelector());  // the CPL, and so the stack, stays the same during a run
  // Moves the stack pointer only after the write succeeded, so a failed push leaves the context
  // unchanged. The test against `size` keeps the subtraction from wrapping below 0.
  auto push = [&](uint64_t value, size_t size) {
    const uint64_t sp = c.spOffset();
    if (sp < size || !stack.write(sp - size, value, size)) return false;
    c.setSpOffset(sp - size);
    return true;
  };
  auto pop = [&](uint64_t& value, size_t size) {
    const uint64_t sp = c.spOffset();
    if (!stack.read(sp, value, size)) return false;
    c.setSpOffset(sp + size);
    return true;
  };

  bool running = true;
  while (running && done < n) {
    const uint32_t ip = c.ip();
    const Decoded* in = reader.fetch(ip);
    if (!in) {
      fault(code, errcode::ObjectLimit);
      break;
    }
    const Decoded& d = *in;
    if (d.op == Op::Undefined) {
      fault(code, kInvalidInstructionError);
      break;
    }
    // Counts instructions that decode, including HALT, BKPT and those that then fail on the stack.
    // An undefined or unreadable one is not counted.
    ++done;
    uint32_t next = ip + d.length;
    switch (d.op) {
      case Op::Ret: {
        uint64_t to = 0;
        if (!pop(to, 4)) {
          fault(c.spSelector(), errcode::ObjectLimit);
          running = false;
          continue;
        }
        next = static_cast<uint32_t>(to);
        break;
      }
      case Op::Halt:
        stop(cpu, codeObject, pso);
        running = false;
        // `continue` skips setIp() at the end of the loop, so the saved IP still points at this
        // instruction. The breakpoint and stack fault cases rely on the same thing.
        continue;
      case Op::Bkpt: {
        uint8_t bytes[4];
        StoreLE(bytes, d.raw, d.got);
        cpu.addBreakpointEvent({ip, pso});
        // Records the bytes as they stand now; the check at the start of the next turn compares
        // against them.
        held_[key] = Hold{ip, std::vector<uint8_t>(bytes, bytes + d.got)};
        running = false;
        continue;
      }
      case Op::Nop:
        break;
      case Op::JmpReg:
        next = static_cast<uint32_t>(c.reg(d.rn));
        break;
      case Op::CallReg:
      case Op::CallRel:
        // Return addresses take 4 bytes on the stack, while PUSH and POP move 8. A RET after an
        // unmatched PUSH would therefore pop the low half of that register.
        if (!push(ip + d.length, 4)) {
          fault(c.spSelector(), errcode::ObjectLimit);
          running = false;
          continue;
        }
        next = d.op == Op::CallReg ? static_cast<uint32_t>(c.reg(d.rn)) : d.to;
        break;
      case Op::Push:
        if (!push(c.reg(d.rn), 8)) {
          fault(c.spSelector(), errcode::ObjectLimit);
          running = false;
          continue;
        }
        break;
      case Op::Pop: {
        uint64_t v = 0;
        if (!pop(v, 8)) {
          fault(c.spSelector(), errcode::ObjectLimit);
          running = false;
          continue;
        }
        c.setReg(d.rn, v);
        break;
      }
      case Op::Mov:
        c.setReg(d.target, c.reg(d.rs));
        break;
      case Op::MovImm:
        c.setReg(d.target, static_cast<uint64_t>(d.imm));
        break;
      case Op::Add:
      case Op::AddImm: {
        const uint64_t a = c.reg(d.target);
        const uint64_t v = d.op == Op::AddImm ? static_cast<uint64_t>(d.imm) : c.reg(d.rs);
        const uint64_t r = a + v;
        c.setReg(d.target, r);
        // A sum smaller than an operand has wrapped, which is the carry. Overflow means that both
        // operands have the same sign and the result the other: all ones plus 1 gives 0 with ZF
        // and CF set and OF clear.
        c.setFlags(d.target, r == 0, r < a, r >> 63, ((a ^ r) & (v ^ r)) >> 63);
        break;
      }
      case Op::Sub:
      case Op::SubImm:
      case Op::Cmp:
      case Op::CmpImm: {
        const uint64_t a = c.reg(d.target);
        const bool withImm = d.op == Op::SubImm || d.op == Op::CmpImm;
        const uint64_t v = withImm ? static_cast<uint64_t>(d.imm) : c.reg(d.rs);
        const uint64_t r = a - v;
        if (d.op == Op::Sub || d.op == Op::SubImm) c.setReg(d.target, r);
        // CF is the borrow of the unsigned comparison. Comparing 2 with 3 sets CF and SF and
        // leaves ZF and OF clear.
        c.setFlags(d.target, r == 0, a < v, r >> 63, ((a ^ v) & (a ^ r)) >> 63);
        break;
      }
      case Op::And:
      case Op::Or:
      case Op::Xor: {
        const uint64_t a = c.reg(d.target), v = c.reg(d.rs);
        const uint64_t r = d.op == Op::And ? a & v : d.op == Op::Or ? a | v : a ^ v;
        c.setReg(d.target, r);
        c.setFlags(d.target, r == 0, false, r >> 63, false);
        break;
      }
      case Op::Branch:
      case Op::BranchFar:
        if (condition(c, d.rd, d.cond, d.invert)) next = d.to;
        break;
      case Op::Loop: {
        const uint64_t count = c.reg(d.rn);
        c.setReg(d.rn, count - 1);
        // Tests the low 32 bits of the count from before the decrement, as a signed number.
        // Starting from 5, the jump is taken at 5, 4, 3 and 2 and not at 1, so the body runs five
        // times and the register ends at 0. A count of 0 or less falls through at once.
        if (static_cast<int32_t>(static_cast<uint32_t>(count)) > 1) next = d.to;
        break;
      }
      case Op::Br:
        next = d.to;
        break;
      case Op::Undefined:
        break;
    }
    c.setIp(next);
  }
  stack.flush();
  // With nothing counted, neither the registers nor the stack have changed and there is nothing to
  // write. Otherwise the image must follow the stack out, as its stack pointer refers to the bytes
  // just flushed.
  if (done) {
    cpu.writeObject(pso, c.at, c.image.data(), c.size);
    cpu.countInstructions(codeObject, pso, done);
  }
  return done;
}

}  // namespace tv::sim
