/*
 * Turns host time into instruction counts and steps the running processes of each CPU through
 * their code. A poll works out how many instructions are due, a run splits them among the CPU's
 * processes, and each process is loaded, stepped and stored back in one go. Stepping works on a
 * private copy of the context frame and on cached windows of code and stack, so simulated memory
 * shows the new registers only once the run ends. Between runs, just the time of the last poll and
 * the breakpoint holds persist in the executor.
 */
#include "sim/executor.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <tuple>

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

// Row order carries meaning. BT and BF test the low byte alone, so they must follow the named
// branches, which also test the condition in bits 29 to 31. Condition 4 with C4h, for example,
// fits no named row and falls through to BT.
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
  // Row numbers are kept as uint8_t, so a table may hold at most 256 rows.
  std::array<std::vector<uint8_t>, 256> candidates;
  explicit ByLowByte(const OpPattern (&table)[N]) {
    // Just the low byte of each mask is tested here, and match() tests the rest. In the X16 table,
    // byte 5Ch gets SPIN and then BR, while DCh gets BR alone because BR ignores bit 7.
    for (unsigned b = 0; b < 256; ++b)
      for (size_t i = 0; i < N; ++i)
        if ((b & table[i].mask & 0xFF) == (table[i].value & 0xFF)) candidates[b].push_back(static_cast<uint8_t>(i));
  }
};

template <size_t N>
OpMatch match(const OpPattern (&table)[N], const ByLowByte<N>& index, const uint8_t* code, size_t available) {
  OpMatch m;
  if (available == 0) return m;
  const size_t n = std::min<size_t>(available, 4);
  const uint32_t raw = static_cast<uint32_t>(LoadLE(code, n));
  for (uint8_t i : index.candidates[code[0]]) {
    const OpPattern& p = table[i];
    // A long form that would run past the available bytes is skipped, and a later, shorter row may
    // still match. X16 word 1002h reads as BTL with four bytes left, but as BEQ with only two.
    if (p.length > available) continue;
    // Bytes after a short instruction are cut off, so the operand fields taken from m.word never
    // see them. The four-byte case is kept apart because shifting a 32-bit value by 32 is
    // undefined.
    const uint32_t word = p.length >= 4 ? raw : raw & ((uint32_t{1} << (8 * p.length)) - 1);
    if ((word & p.mask) == p.value) {
      m.pattern = &p;
      m.word = word;
      return m;
    }
  }
  return m;
}

// Takes the low `bits` bits (1 to 64) as a signed number; higher bits are dropped, so callers may
// pass a shifted word unmasked. With 16 bits, FFFEh xor 8000h is 7FFEh, and less 8000h gives -2.
int64_t signExtend(uint64_t v, unsigned bits) {
  const uint64_t sign = uint64_t{1} << (bits - 1);
  v &= (sign << 1) - 1;
  return static_cast<int64_t>((v ^ sign) - sign);
}

// The standard context of the current frame, as the debugger sees it.
struct Context {
  bool x32 = false;
  // Changes stay in this copy until runProcess writes the whole image back.
  std::vector<uint8_t> image;
  uint64_t at = 0;  // PSO offset of the image

  // Registers lie 8 bytes apart from 50h, so register 3 is at 68h. Their AFRs have the same
  // spacing, but their start depends on the mode.
  size_t lowOf(unsigned r) const { return 0x50 + 8 * r; }
  size_t afrOf(unsigned r) const { return (x32 ? 0x250 : 0x150) + 8 * r; }
  uint64_t reg(unsigned r) const { return LoadLE(&image[lowOf(r)], 8); }
  void setReg(unsigned r, uint64_t v) { StoreLE(&image[lowOf(r)], v, 8); }
  uint32_t afrWord(unsigned r) const { return static_cast<uint32_t>(LoadLE(&image[afrOf(r)], 4)); }
  bool flag(unsigned r, unsigned bit) const { return (afrWord(r) >> bit) & 1; }
  // Flags belong to a register, not to the processor: a branch must name the register whose last
  // operation it tests. IF, NF and DF keep their values, as do the upper four bytes of the AFR
  // slot.
  void setFlags(unsigned r, bool z, bool c, bool s, bool o) {
    uint32_t a = afrWord(r);
    a &= ~((1u << afr::ZF) | (1u << afr::CF) | (1u << afr::SF) | (1u << afr::OF));
    a |= (z ? 1u << afr::ZF : 0) | (c ? 1u << afr::CF : 0) | (s ? 1u << afr::SF : 0) | (o ? 1u << afr::OF : 0);
    StoreLE(&image[afrOf(r)], a, 4);
  }
  uint32_t ip() const { return static_cast<uint32_t>(LoadLE(&image[8], 4)); }
  // Five bytes are stored although the IP is handled as 32 bits, which clears the fifth byte.
  void setIp(uint32_t ip) { StoreLE(&image[8], ip, 5); }
  // The result, 0 to 3, picks one of four 16-byte stack pointers from 10h on. For CPL 1 the offset
  // is at 20h and the selector at 28h.
  unsigned cpl() const { return (image[2] >> 2) & 3u; }
  uint64_t spOffset() const { return LoadLE(&image[0x10 + 16 * cpl()], 5); }
  void setSpOffset(uint64_t v) { StoreLE(&image[0x10 + 16 * cpl()], v, 5); }
  uint32_t spSelector() const { return static_cast<uint32_t>(LoadLE(&image[0x18 + 16 * cpl()], 4) & 0xFFFFFFu); }
  uint32_t codeSelector() const { return static_cast<uint32_t>(LoadLE(&image[x32 ? 0x3B8 : 0x238], 4) & 0xFFFFFFu); }
};

// The condition of a conditional branch: the flag of the condition code in
// the register's AFR, inverted when asked; code 7 is always true.
bool condition(const Context& c, unsigned reg, unsigned code, bool invert) {
  static constexpr unsigned kBits[] = {afr::ZF, afr::CF, afr::SF, afr::OF, afr::IF, afr::NF, afr::DF};
  // This test must come before the lookup, as kBits has entries for codes 0 to 6 only. It also
  // makes code 7 ignore `invert`.
  if (code >= 7) return true;
  return c.flag(reg, kBits[code]) != invert;
}

// Code bytes read through a window, so a run costs one object read per window.
class CodeReader {
 public:
  CodeReader(const Cpu& cpu, uint32_t selector) : cpu_(cpu), selector_(selector) {
    // An object without a length counts as empty, so the first fetch returns 0 and the run ends in
    // an object limit fault.
    length_ = cpu.objectLength(selector).value_or(0);
  }
  // Up to 4 bytes at `ip`; how many exist.
  size_t fetch(uint32_t ip, uint8_t out[4]) {
    if (ip >= length_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(4, length_ - ip));
    if (!(ip >= base_ && ip + n <= base_ + bytes_.size())) {
      // The window starts at a multiple of 512 and spans 1024 bytes, so at least 512 bytes from
      // `ip` on are covered unless the object ends first. An ip of 700 loads 512 to 1535. Loaded
      // bytes are not read again while ip stays inside; runProcess makes a new reader per run and
      // so sees code changed in between.
      base_ = ip & ~uint64_t{kWindow / 2 - 1};
      const size_t len = static_cast<size_t>(std::min<uint64_t>(kWindow, length_ - base_));
      bytes_.assign(len, 0);
      if (cpu_.readObject(selector_, base_, bytes_.data(), len) != Access::Ok) {
        // An empty window covers nothing, so a failed read is tried again at the next fetch
        // instead of yielding the zeros.
        bytes_.clear();
        return 0;
      }
    }
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(ip - base_), n, out);
    return n;
  }

 private:
  static constexpr size_t kWindow = 1024;
  const Cpu& cpu_;
  uint32_t selector_;
  uint64_t length_ = 0;
  uint64_t base_ = 0;
  std::vector<uint8_t> bytes_;
};

// The stack near the stack pointer, read once per run and written back at
// its end, so pushes and pops cost no object walk each.
class StackWindow {
 public:
  StackWindow(Cpu& cpu, uint32_t selector) : cpu_(cpu), selector_(selector) {
    length_ = cpu.objectLength(selector).value_or(0);
  }
  // Also writes back pending pushes if a run is left without an explicit flush.
  ~StackWindow() { flush(); }
  bool read(uint64_t offset, uint8_t* dst, size_t n) {
    if (!cover(offset, n)) return false;
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset - base_), n, dst);
    return true;
  }
  bool write(uint64_t offset, const uint8_t* src, size_t n) {
    if (!cover(offset, n)) return false;
    std::copy_n(src, n, bytes_.begin() + static_cast<ptrdiff_t>(offset - base_));
    dirty_ = true;
    return true;
  }
  void flush() {
    if (dirty_) cpu_.writeObject(selector_, base_, bytes_.data(), bytes_.size());
    dirty_ = false;
  }

 private:
  static constexpr uint64_t kWindow = 512;
  bool cover(uint64_t offset, size_t n) {
    // Compared by subtraction so that a huge offset cannot wrap around and pass.
    if (offset > length_ || n > length_ - offset) return false;
    if (!bytes_.empty() && offset >= base_ && offset + n <= base_ + bytes_.size()) return true;
    // Must come before base_ and bytes_ change, or changed bytes would be lost.
    flush();
    // The stack grows both ways from here, down with pushes and up with pops, so the window is
    // centred: offset 1000 loads from 744 to 1255.
    base_ = offset > kWindow / 2 ? offset - kWindow / 2 : 0;
    bytes_.assign(static_cast<size_t>(std::min<uint64_t>(kWindow, length_ - base_)), 0);
    if (offset + n > base_ + bytes_.size() ||
        cpu_.readObject(selector_, base_, bytes_.data(), bytes_.size()) != Access::Ok) {
      bytes_.clear();
      return false;
    }
    return true;
  }
  Cpu& cpu_;
  uint32_t selector_;
  uint64_t length_ = 0;
  uint64_t base_ = 0;
  std::vector<uint8_t> bytes_;
  bool dirty_ = false;
};

// Built on the first call and shared by all later ones.
const ByLowByte<std::size(kX16)>& x16Index() {
  static const ByLowByte<std::size(kX16)> index(kX16);
  return index;
}
const ByLowByte<std::size(kX32)>& x32Index() {
  static const ByLowByte<std::size(kX32)> index(kX32);
  return index;
}

void stop(Cpu& cpu, uint32_t codeObject, uint32_t pso) {
  cpu.stopProcess(codeObject);
  SetProcessActive(cpu, pso, false);
}

}  // namespace

OpMatch MatchX16(const uint8_t* code, size_t available) { return match(kX16, x16Index(), code, available); }
OpMatch MatchX32(const uint8_t* code, size_t available) { return match(kX32, x32Index(), code, available); }

void Executor::poll(World& world, Clock::time_point now) {
  // A clock that went backwards is treated like a first poll: it restarts the count and runs
  // nothing.
  if (!last_ || now < *last_) {
    last_ = now;
    return;
  }
  if (rate_.instructionsPerSecond == 0) {
    // Time passed at rate zero is given up, so raising the rate later causes no burst.
    last_ = now;
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_).count();
  // Long double keeps the product of nanoseconds and rate from overflowing 64 bits. At 1,000,000
  // per second, 2.5 ms make 2500 instructions due.
  const uint64_t due = static_cast<uint64_t>(
      static_cast<long double>(elapsed) * static_cast<long double>(rate_.instructionsPerSecond) / 1e9L);
  if (due == 0) return;  // the time keeps adding up until an instruction is due
  uint64_t n = due;
  // At the limit the excess time is dropped. Below it, last_ moves only by the time the n
  // instructions stand for, so fractions are not lost: of 2,500,700 ns at 1,000,000 per second,
  // 700 ns remain for the next poll.
  if (n >= rate_.maxPerPoll) {
    n = rate_.maxPerPoll;
    last_ = now;
  } else {
    *last_ += std::chrono::nanoseconds(static_cast<int64_t>(n * 1'000'000'000ull / rate_.instructionsPerSecond));
  }
  // In slices, so the host-time bound is checked often enough to hold.
  constexpr uint64_t kSlice = 4096;
  // Read from the real clock, since `now` comes from the caller and need not match it.
  const auto stopAt = Clock::now() + rate_.maxPollTime;
  // Every CPU gets its turn in each slice, so they advance together. The time is checked after a
  // slice, so at least one always runs.
  for (uint64_t left = n; left > 0;) {
    const uint64_t step = std::min(left, kSlice);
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
  // A copy, because a process that halts or faults leaves the run set while this loop is going on.
  const std::vector<uint32_t> processes(cpu.runningProcesses().begin(), cpu.runningProcesses().end());
  if (processes.empty() || n == 0) return 0;
  uint64_t done = 0;
  // The remainder goes to the first processes: 10 instructions among 3 give 4, 3 and 3. What a
  // process leaves unused is not passed on, so fewer than n may run.
  const uint64_t share = n / processes.size();
  for (size_t i = 0; i < processes.size(); ++i)
    done += runProcess(cpu, processes[i], share + (i < n % processes.size() ? 1 : 0));
  return done;
}

// Follows the code object to its PSO and from there to the current context frame, then interprets
// until n instructions are done or the process stops or is held. Returns 0 and changes nothing in
// memory if a step on the way to the frame fails.
uint64_t Executor::runProcess(Cpu& cpu, uint32_t codeObject, uint64_t n) {
  uint8_t b[12] = {};
  if (n == 0 || !cpu.isProgram(codeObject) || cpu.readObject(codeObject, 72, b, 4) != Access::Ok) return 0;
  const uint32_t pso = static_cast<uint32_t>(LoadLE(b, 4) & 0xFFFFFFu);
  if (pso == 0 || cpu.readObject(pso, 52, b, 12) != Access::Ok) return 0;
  Context c;
  // The frame's place is the sum of the PSO words at 52 and 60, plus 8: values of 100 and 400 put
  // it at 508.
  c.at = LoadLE(b, 4) + LoadLE(b + 8, 4) + 8;
  // The first four bytes are read alone because the size of the full image depends on the mode
  // they name.
  if (cpu.readObject(pso, c.at, b, 4) != Access::Ok) return 0;
  c.x32 = (b[3] >> 3) != 0;
  c.image.resize(StandardContextBytes(c.x32));
  if (cpu.readObject(pso, c.at, c.image.data(), c.image.size()) != Access::Ok) return 0;

  // A process runs the code object it was started from; anything else (an
  // object that is no process, a context that names other code) stays put.
  const uint32_t code = c.codeSelector();
  if (code != codeObject) return 0;
  CodeReader reader(cpu, code);
  const unsigned regMask = c.x32 ? 31u : 15u;
  const auto key = std::make_pair(cpu.number(), pso);
  uint8_t bytes[4];

  if (auto it = held_.find(key); it != held_.end()) {
    // Waiting at a breakpoint: go on only once the code there has changed.
    const size_t got = reader.fetch(it->second.ip, bytes);
    // All fetched bytes, up to four, are compared. A changed IP ends the hold as well, and a
    // breakpoint still found at the IP is then executed and logged anew.
    if (it->second.ip == c.ip() && std::equal(bytes, bytes + got, it->second.bytes.begin(), it->second.bytes.end()))
      return 0;
    held_.erase(it);
  }

  uint64_t done = 0;
  // Callers leave the loop without reaching setIp, so the saved IP still points at the faulting
  // instruction.
  auto fault = [&](uint32_t selector, uint8_t errorCode) {
    RecordSystemError(cpu, {selector, pso, errorCode});
    stop(cpu, codeObject, pso);
  };
  StackWindow stack(cpu, c.spSelector());  // the CPL, and so the stack, stays the same during a run
  auto push = [&](uint64_t value, size_t size) {
    const uint64_t sp = c.spOffset();
    uint8_t v[8];
    StoreLE(v, value, size);
    // The first test keeps sp - size from wrapping below zero. The stack pointer moves only after
    // the write succeeds, so a failed push leaves it as it was. With sp at 100h, an 8-byte push
    // stores at F8h.
    if (sp < size || !stack.write(sp - size, v, size)) return false;
    c.setSpOffset(sp - size);
    return true;
  };
  auto pop = [&](uint64_t& value, size_t size) {
    const uint64_t sp = c.spOffset();
    uint8_t v[8] = {};
    if (!stack.read(sp, v, size)) return false;
    value = LoadLE(v, size);
    c.setSpOffset(sp + size);
    return true;
  };

  bool running = true;
  while (running && done < n) {
    const uint32_t ip = c.ip();
    const size_t got = reader.fetch(ip, bytes);
    if (got == 0) {
      fault(code, errcode::ObjectLimit);
      break;
    }
    const OpMatch m = c.x32 ? MatchX32(bytes, got) : MatchX16(bytes, got);
    if (m.op() == Op::Undefined) {
      fault(code, kInvalidInstructionError);
      break;
    }
    // Counted before execution, so HALT, BKPT and an instruction with a stack fault count, while
    // an undefined one does not.
    ++done;
    const uint32_t w = m.word;
    const unsigned len = m.pattern->length;
    uint32_t next = ip + len;
    // Operand fields.
    const unsigned rd = c.x32 ? (w >> 24) & 31u : (w >> 4) & 15u;
    const unsigned rs = c.x32 ? (w >> 16) & 31u : (w >> 8) & 15u;
    const unsigned rn = c.x32 ? rd : (w >> 12) & 15u;  // the register of JMP/CALL/PUSH/POP/LOOP/long forms
    int64_t imm = 0;
    if (c.x32) {
      imm = signExtend(w >> 8, 16);
    } else if (len == 4) {
      imm = signExtend(w >> 16, 16);
    } else {
      // The 4-bit constant is unsigned, 0 to 15, unlike the sign-extended 16-bit ones.
      imm = (w >> 8) & 15;
    }
    // The X16 long forms use bits 4 to 7 as opcode and name the register in bits 12 to 15. In
    // 31FCh, rd would read 15, but the ADD is on register 3.
    const unsigned dest = (c.x32 || len == 2) ? rd : rn;
    auto arith = [&](Op op, uint64_t a, uint64_t b2) {
      uint64_t r = 0;
      bool carry = false, overflow = false;
      switch (op) {
        case Op::Add:
        case Op::AddImm:
          r = a + b2;
          // The sum wrapped if it is below an operand. Adding a constant of -1 to 5 therefore
          // gives 4 with the carry set.
          carry = r < a;
          overflow = ((a ^ r) & (b2 ^ r)) >> 63;
          break;
        case Op::Sub:
        case Op::SubImm:
        case Op::Cmp:
        case Op::CmpImm:
          r = a - b2;
          // For subtraction and compare the carry means a borrow: 3 - 5 sets it.
          carry = a < b2;
          overflow = ((a ^ b2) & (a ^ r)) >> 63;
          break;
        case Op::And: r = a & b2; break;
        case Op::Or: r = a | b2; break;
        default: r = a ^ b2; break;
      }
      return std::make_tuple(r, carry, overflow);
    };

    switch (m.op()) {
      case Op::Ret: {
        // Return addresses take 4 bytes, matching what CALL pushes, whereas PUSH and POP move 8.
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
        // The IP stays on the HALT, since setIp is skipped.
        stop(cpu, codeObject, pso);
        running = false;
        continue;
      case Op::Bkpt:
        cpu.addBreakpointEvent({ip, pso});
        // The process is not stopped: it stays in the run set, and later runs return at the hold
        // check until that lifts.
        held_[key] = Hold{ip, std::vector<uint8_t>(bytes, bytes + got)};
        running = false;
        continue;
      case Op::Nop:
        break;
      case Op::JmpReg:
        next = static_cast<uint32_t>(c.reg(rn & regMask));
        break;
      case Op::CallReg:
      case Op::CallRel: {
        if (!push(ip + len, 4)) {
          fault(c.spSelector(), errcode::ObjectLimit);
          running = false;
          continue;
        }
        if (m.op() == Op::CallReg) {
          next = static_cast<uint32_t>(c.reg(rn & regMask));
        } else {
          // Distances count from the call itself, in 4-byte units for X32 and 2-byte units for
          // X16. At 100h, 5 words lead to 114h in X32 and -3 words to FAh in X16. X32 extracts its
          // field again because imm holds just 16 of the 24 bits.
          next = static_cast<uint32_t>(ip + (c.x32 ? 4 * signExtend(w >> 8, 24) : 2 * imm));
        }
        break;
      }
      case Op::Push:
        if (!push(c.reg(rn), 8)) {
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
        c.setReg(rn, v);
        break;
      }
      case Op::Mov:
        c.setReg(rd, c.reg(rs));
        break;
      case Op::MovImm:
        c.setReg(dest, static_cast<uint64_t>(imm));
        break;
      case Op::Add:
      case Op::Sub:
      case Op::Cmp:
      case Op::And:
      case Op::Or:
      case Op::Xor:
      case Op::AddImm:
      case Op::SubImm:
      case Op::CmpImm: {
        const bool withImm = m.op() == Op::AddImm || m.op() == Op::SubImm || m.op() == Op::CmpImm;
        const unsigned target = withImm ? dest : rd;
        const uint64_t a = c.reg(target);
        const uint64_t b2 = withImm ? static_cast<uint64_t>(imm) : c.reg(rs);
        const auto [r, carry, overflow] = arith(m.op(), a, b2);
        // A compare drops the result but still sets the flags of its target register.
        if (m.op() != Op::Cmp && m.op() != Op::CmpImm) c.setReg(target, r);
        c.setFlags(target, r == 0, carry, r >> 63, overflow);
        break;
      }
      case Op::Branch:
      case Op::BranchFar: {
        // X16 word F812h has condition 0, bit 11 set, register 1 and distance -1: it goes back 2
        // bytes if ZF of register 1 is clear.
        const unsigned code3 = c.x32 ? (w >> 29) & 7u : (w >> 8) & 7u;
        const bool invert = c.x32 ? (w & 1u) : ((w >> 11) & 1u);
        if (condition(c, rd, code3, invert)) {
          int64_t d = 0;
          if (c.x32) {
            d = 4 * signExtend(w >> 8, 16);
          } else if (m.op() == Op::BranchFar) {
            d = 2 * signExtend(w >> 16, 16);
          } else {
            d = 2 * signExtend(w >> 12, 4);
          }
          next = static_cast<uint32_t>(ip + d);
        }
        break;
      }
      case Op::Loop: {
        const uint64_t count = c.reg(rn);
        c.setReg(rn, count - 1);
        // Tests the low 32 bits, signed, as they were before the decrement. A count of 3 jumps at
        // 3 and 2 and falls through at 1, so the body runs three times; zero or a negative count
        // falls through at once but is still decremented.
        if (static_cast<int32_t>(static_cast<uint32_t>(count)) > 1) {
          next = static_cast<uint32_t>(c.x32 ? ip + 4 * signExtend(w >> 8, 16)
                                             : ip + 2 * (static_cast<int64_t>((w >> 4) & 0xFF) - 256));
        }
        break;
      }
      case Op::Br:
        // A distance of 0 branches to itself and uses up the rest of the process's share.
        next = static_cast<uint32_t>(c.x32 ? ip + 4 * signExtend(w >> 8, 24) : ip + 2 * signExtend(w >> 7, 9));
        break;
      case Op::Undefined:
        break;
    }
    c.setIp(next);
  }
  // Faults and breakpoints come through here too, so pushes made before them are kept.
  stack.flush();
  // With nothing counted, the image is unchanged and needs no write.
  if (done) {
    cpu.writeObject(pso, c.at, c.image.data(), c.image.size());
    cpu.countInstructions(codeObject, pso, done);
  }
  return done;
}

}  // namespace tv::sim
