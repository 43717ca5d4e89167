// Target replies of any shape to every exchange the tool makes: the transfer
// primitives (with the realignment on noise before an echo), the supervisor's
// CPU list and receiver drain, and every operation and view that parses a
// reply ("PL", "GC", "RB", "CO", "GS", "RR" ...). See reply_modes.h for the
// input layout: operation, flags, then the byte stream the device sends.
//
// Beyond running without a fault, the primitives that hand reply data to
// their caller are held to the rule of the checked reply, worked out here
// from the input alone, after docs/protocol.md and apart from the link's own
// code: a primitive succeeds exactly when its reply is well formed (echo,
// data marker, hexadecimal digits and line ends of a text dump, fixed
// fields, status byte), what it hands over is the data that reply carries at
// the places the protocol gives them, and a failure leaves the destination
// as it was. A broken rule aborts with what was broken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/reply_modes.h"

namespace {

// Gives the input bytes as the device's output; whatever the tool writes is
// taken and dropped. Once the bytes are used up the device is gone.
class ReplayChannel : public tv::Channel {
 public:
  ReplayChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool open() override { return true; }
  bool isOpen() const override { return true; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int, int) override {}
  size_t queueCount() override { return std::min<size_t>(size_ - pos_, 64); }
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = std::min(n, size_ - pos_);
    std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return k;
  }
  size_t write(const uint8_t*, size_t n) override { return n; }
  bool alive() override { return pos_ < size_; }
  void close() override {}
  std::string id() const override { return "replay"; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// ----- the protocol, as the fuzz target knows it -----

// Bytes of other things before an echo beyond which the host gives up the
// exchange: its receive buffer's worth.
constexpr size_t kNoiseLimit = 32768;
constexpr size_t npos = std::string::npos;

[[noreturn]] void Broken(const char* op, const char* rule) {
  std::fprintf(stderr, "fuzz_replies: %s: %s\n", op, rule);
  std::abort();
}

void Require(bool holds, const char* op, const char* rule) {
  if (!holds) Broken(op, rule);
}

std::string HexField(uint64_t value, int width) {
  std::string out(static_cast<size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value != 0; --i, value >>= 4) out[static_cast<size_t>(i)] = "0123456789ABCDEF"[value & 0xF];
  return out;
}

bool IsStatus(uint8_t b) { return b == 0x9B || b == 0xBB; }

int DigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The block commands: "RO 000020 00000100 16" + CR, binary with "R" before
// the selector.
std::string BlockCommand(const char* word, bool binary, uint32_t selector, uint32_t offset, size_t count) {
  return std::string(word) + (binary ? " R" : " ") + HexField(selector, 6) + " " + HexField(offset, 8) + " " +
         std::to_string(count) + "\r";
}

size_t TextReplyLength(size_t commandLength, size_t count) {
  return commandLength + 6 + 3 * count + 2 * ((count + 15) / 16);
}

// The device's output, and how far the exchanges so far have taken it.
struct Stream {
  const uint8_t* data;
  size_t size;

  // Where the reply to `command` starts when the host looks for it from
  // `from`: the first echo of it, after no more than kNoiseLimit other bytes;
  // npos when there is none.
  size_t echo(const std::string& command, size_t from) const {
    const size_t L = command.size();
    for (size_t e = from; e + L <= size && e - from <= kNoiseLimit; ++e)
      if (std::memcmp(data + e, command.data(), L) == 0) return e;
    return npos;
  }
};

// A text dump of `count` bytes after the echo, laid out as the protocol has
// it: "WW\r\n", each byte as two digits and a blank, "\r\n" after every 16th
// byte and after the last, then ">" and the status byte. `pairs` counts the
// bytes well formed from the start (each with its blank, every line before
// it ended), their values go to `data`; `whole` says all `n` bytes are the
// dump, status byte included.
struct Dump {
  size_t pairs = 0;
  bool whole = false;
  std::vector<uint8_t> data;
};

Dump ReadDump(const uint8_t* r, size_t n, const char* word, size_t count) {
  Dump d;
  if (n < 4 || r[0] != word[0] || r[1] != word[1] || r[2] != '\r' || r[3] != '\n') return d;
  size_t p = 4;
  for (size_t i = 0; i < count; ++i) {
    if (p + 3 > n) return d;
    const int hi = DigitValue(r[p]), lo = DigitValue(r[p + 1]);
    if (hi < 0 || lo < 0 || r[p + 2] != ' ') return d;
    d.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    d.pairs = i + 1;
    p += 3;
    if (i % 16 == 15 || i + 1 == count) {
      if (p + 2 > n || r[p] != '\r' || r[p + 1] != '\n') return d;
      p += 2;
    }
  }
  d.whole = p + 2 == n && r[p] == '>' && IsStatus(r[p + 1]);
  return d;
}

// The reply to a block read at `e`: whether it is well formed, its data and
// status byte.
struct BlockReply {
  bool whole = false;
  std::vector<uint8_t> data;
  uint8_t status = 0;
};

BlockReply ReadBlockReply(const Stream& s, size_t e, const std::string& command, bool binary, size_t count) {
  BlockReply b;
  const size_t L = command.size();
  const size_t n = binary ? L + count + 4 : TextReplyLength(L, count);
  if (e == npos || e + n > s.size) return b;
  const uint8_t* r = s.data + e + L;
  b.status = r[n - L - 1];
  if (binary) {
    b.whole = r[0] == '\r' && r[1] == '\n' && r[2] == '#' && IsStatus(b.status);
    b.data.assign(r + 3, r + 3 + count);
  } else {
    Dump d = ReadDump(r, n - L, "RO", count);
    b.whole = d.whole;
    b.data = std::move(d.data);
  }
  return b;
}

// The answer to "GL SSSSSS": "\n", the length right-aligned in 12 characters,
// "\r\n", the status byte (26 bytes with the echo). The length the host takes
// from it: the decimal number in the field (blanks before it, a sign allowed),
// 0 for a field of text (the target's "No object") or a reply that is not the
// answer, or a number an object's length cannot be.
struct LengthReply {
  bool whole = false;
  int32_t length = 0;
};

LengthReply ReadLengthReply(const Stream& s, size_t e) {
  LengthReply g;
  if (e == npos || e + 26 > s.size) return g;
  const uint8_t* r = s.data + e;
  if (r[10] != '\n' || r[23] != '\r' || r[24] != '\n' || !IsStatus(r[25])) return g;
  g.whole = true;
  size_t p = 11;
  while (p < 23 && r[p] == ' ') ++p;
  bool negative = false;
  if (p < 23 && (r[p] == '+' || r[p] == '-')) negative = r[p++] == '-';
  if (p == 23) return g;
  int64_t value = 0;
  for (size_t i = p; i < 23; ++i) {
    if (r[i] < '0' || r[i] > '9') return g;
    value = value * 10 + (r[i] - '0');
  }
  if (negative) value = -value;
  if (value >= INT32_MIN && value <= INT32_MAX) g.length = static_cast<int32_t>(value);
  return g;
}

bool Unwritten(const std::vector<uint8_t>& dest, size_t from) {
  return std::all_of(dest.begin() + static_cast<std::ptrdiff_t>(std::min(from, dest.size())), dest.end(),
                     [](uint8_t b) { return b == fuzz::kUnwritten; });
}

bool Holds(const std::vector<uint8_t>& dest, const std::vector<uint8_t>& data) {
  return dest.size() >= data.size() && std::equal(data.begin(), data.end(), dest.begin());
}

// ----- the rule, per primitive -----

struct Flags {
  bool binary;
  size_t block;
  size_t count;
  explicit Flags(uint8_t f) : binary(f & 1), block((f & 2) ? 16 : 300), count(1 + (f >> 3) * 8u) {}
};

void CheckReadObject(const Stream& s, const Flags& f, const fuzz::PrimitiveResult& r) {
  const char* op = "ReadObject";
  const std::string command = BlockCommand("RO", f.binary, 3, 0, f.count);
  const BlockReply reply = ReadBlockReply(s, s.echo(command, 0), command, f.binary, f.count);
  Require(r.ok == reply.whole, op, r.ok ? "took a reply that is not well formed" : "refused a well-formed reply");
  Require(r.ok ? Holds(r.dest, reply.data) : Unwritten(r.dest, 0), op,
          r.ok ? "handed over bytes the reply does not carry" : "a failure changed the destination");
  Require(Unwritten(r.dest, f.count), op, "wrote past its count");
}

void CheckReadWholeObject(const Stream& s, const Flags& f, const fuzz::PrimitiveResult& r) {
  const char* op = "ReadWholeObject";
  const std::string gl = "GL " + HexField(0x20, 6) + "\r";
  const size_t e = s.echo(gl, 0);
  const LengthReply length = ReadLengthReply(s, e);
  Require(r.length == length.length, op, "the length is not what the GL reply says");
  if (length.length <= 0) {
    Require(r.dest.empty(), op, "bytes without a length");
    return;
  }
  // Block by block from the end of the GL reply. Until a block's status byte
  // starts the breakpoint-log fetch (whose exchanges take more of the stream)
  // the host's place in the stream is known: each block is the first echo
  // after the last. After one, a block must still be a well-formed reply to
  // its own command somewhere further on.
  const size_t total = static_cast<size_t>(length.length);
  size_t cursor = e + 26, done = 0;
  bool placed = true;
  while (done < total) {
    const size_t chunk = std::min(total - done, f.block);
    const std::string command = BlockCommand("RO", f.binary, 0x20, static_cast<uint32_t>(done), chunk);
    const size_t n = f.binary ? command.size() + chunk + 4 : TextReplyLength(command.size(), chunk);
    if (placed) {
      const size_t at = s.echo(command, cursor);
      const BlockReply reply = ReadBlockReply(s, at, command, f.binary, chunk);
      if (!reply.whole) break;
      Require(r.dest.size() >= done + chunk, op, "stopped at a well-formed block");
      Require(std::equal(reply.data.begin(), reply.data.end(), r.dest.begin() + static_cast<std::ptrdiff_t>(done)), op,
              "handed over bytes the block's reply does not carry");
      cursor = at + n;
      placed = reply.status != 0xBB;
    } else {
      if (r.dest.size() < done + chunk) break;
      bool carried = false;
      for (size_t at = s.echo(command, cursor); at != npos && !carried; at = s.echo(command, at + 1)) {
        const BlockReply reply = ReadBlockReply(s, at, command, f.binary, chunk);
        if (reply.whole &&
            std::equal(reply.data.begin(), reply.data.end(), r.dest.begin() + static_cast<std::ptrdiff_t>(done))) {
          carried = true;
          cursor = at + n;
        }
      }
      Require(carried, op, "handed over a block no well-formed reply carries");
    }
    done += chunk;
  }
  Require(r.dest.size() == done, op, "more bytes than its well-formed blocks carry");
}

void CheckWriteObject(const Stream& s, const Flags& f, const fuzz::PrimitiveResult& r) {
  const char* op = "WriteObject";
  const std::string command = BlockCommand("WO", f.binary, 0x20, 0, f.count);
  const size_t L = command.size();
  const size_t e = s.echo(command, 0);
  // "\r\n" and the status byte: the target asks for the data; then the
  // acknowledgement "OK" or "ER" and the status byte.
  const uint8_t* r0 = e == npos ? nullptr : s.data + e + L;
  const bool whole = e != npos && e + L + 6 <= s.size && r0[0] == '\r' && r0[1] == '\n' && IsStatus(r0[2]) &&
                     ((r0[3] == 'O' && r0[4] == 'K') || (r0[3] == 'E' && r0[4] == 'R')) && IsStatus(r0[5]);
  Require(r.ok == whole, op, r.ok ? "took an answer that is not well formed" : "refused a well-formed answer");
  Require(!r.ok || r.refused == (r0[3] == 'E'), op, "the refusal is not what the acknowledgement says");
}

void CheckPerfCounters(const Stream& s, const fuzz::PrimitiveResult& r) {
  const char* op = "GetPerfCounters";
  const size_t e = s.echo("GP \r", 0);
  // "\n", 16 hex digits, a blank, 16 hex digits, "\r\n", the status byte.
  bool whole = e != npos && e + 41 <= s.size;
  uint64_t value[2] = {0, 0};
  if (whole) {
    const uint8_t* p = s.data + e;
    whole = p[4] == '\n' && p[21] == ' ' && p[38] == '\r' && p[39] == '\n' && IsStatus(p[40]);
    for (int k = 0; k < 2 && whole; ++k) {
      for (size_t i = 0; i < 16 && whole; ++i) {
        const int d = DigitValue(p[5 + 17 * static_cast<size_t>(k) + i]);
        whole = d >= 0;
        value[k] = (value[k] << 4) | static_cast<uint64_t>(d < 0 ? 0 : d);
      }
    }
  }
  Require(r.ok == whole, op, r.ok ? "took a reply that is not well formed" : "refused a well-formed reply");
  if (!r.ok) {
    Require(Unwritten(r.dest, 0), op, "a failure changed the destination");
    return;
  }
  std::vector<uint8_t> counters;
  for (uint64_t v : value)
    for (int i = 0; i < 8; ++i) counters.push_back(static_cast<uint8_t>(v >> (8 * i)));
  Require(Holds(r.dest, counters), op, "the counters are not the reply's digits");
  Require(Unwritten(r.dest, 16), op, "wrote past the counters");
}

void CheckObjectLength(const Stream& s, const fuzz::PrimitiveResult& r) {
  const LengthReply length = ReadLengthReply(s, s.echo("GL " + HexField(3, 6) + "\r", 0));
  Require(r.length == length.length, "GetObjectLength", "the length is not what the reply says");
}

void CheckReadMemory(const Stream& s, const Flags& f, const fuzz::PrimitiveResult& r) {
  const char* op = "ReadMemory";
  const size_t count = std::min<size_t>(f.count, 128);
  const std::string command = "RR " + HexField(0x1FFFFFFFFF80ull, 12) + " " + std::to_string(count) + "\r";
  const size_t L = command.size();
  const size_t n = TextReplyLength(L, count);
  const size_t e = s.echo(command, 0);
  const size_t came = e == npos ? 0 : std::min(n, s.size - e);
  const Dump dump = came > L ? ReadDump(s.data + e + L, came - L, "RR", count) : Dump{};
  if (came == n) {
    // All of it came: the dump whole, or nothing of it.
    Require(r.ok == dump.whole, op, r.ok ? "took a reply that is not well formed" : "refused a well-formed reply");
    Require(r.bytes == (r.ok ? count : 0), op, "the byte count is not what came");
  } else {
    // Cut short: the bytes well formed from the start of the dump are true data.
    Require(!r.ok, op, "a short reply taken as whole");
    Require(r.bytes == dump.pairs, op, "the bytes taken are not the well-formed start of the dump");
  }
  Require(Holds(r.dest, std::vector<uint8_t>(dump.data.begin(), dump.data.begin() + static_cast<std::ptrdiff_t>(r.bytes))),
          op, "handed over bytes the dump does not carry");
  Require(Unwritten(r.dest, r.bytes), op, "wrote past the bytes it took");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // One link for the whole run, put back to its fresh state after each input
  // (device, hooks and all): making one per input would allocate and clear
  // its two large buffers every time, which costs more than most inputs.
  static tv::Link link;
  link.DeviceHandle = std::make_unique<ReplayChannel>(data + 2, size - 2);
  fuzz::PrimitiveResult result;
  fuzz::RunReplyOp(link, data[0], data[1], &result);
  link.reset();

  const Stream stream{data + 2, size - 2};
  const Flags flags(data[1]);
  switch (data[0] % fuzz::OpCount) {
    case fuzz::OpReadObject: CheckReadObject(stream, flags, result); break;
    case fuzz::OpReadWholeObject: CheckReadWholeObject(stream, flags, result); break;
    case fuzz::OpWrite: CheckWriteObject(stream, flags, result); break;
    case fuzz::OpPerfCounters: CheckPerfCounters(stream, result); break;
    case fuzz::OpObjectLength: CheckObjectLength(stream, result); break;
    case fuzz::OpReadMemory: CheckReadMemory(stream, flags, result); break;
    default: break;
  }
  return 0;
}
