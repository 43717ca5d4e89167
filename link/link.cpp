#include "link/link.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/text_parse.h"

namespace tv {

namespace {

// Longest command line of the block commands: "RO R" + selector (up to 8 hex
// digits for a full 32-bit value) + blank + offset (8) + blank + count (5
// digits) + CR. Each primitive also checks the real text before it sends.
constexpr size_t kLongestBlockCommand = 4 + 8 + 1 + 8 + 1 + 5 + 1;
constexpr size_t kRouteHeader = 3 + 4;  // "@NN" + four hex digits

size_t textReplyLength(size_t commandLength, size_t count) {
  return commandLength + 6 + 3 * count + 2 * ((count + 15) / 16);
}

size_t binaryReplyLength(size_t commandLength, size_t count) { return commandLength + count + 4; }

std::string blockCommand(const char* word, bool binary, uint32_t selector, uint32_t offset, uint32_t count) {
  // Binary mode: "R" right before the selector, no blank between them.
  std::string c = word;
  c += binary ? " R" : " ";
  c += Hex(selector, 6);
  c += ' ';
  c += Hex(offset, 8);
  c += ' ';
  c += std::to_string(count);
  c += '\r';
  return c;
}

}  // namespace

Link::Link() : TxBuffer(kLinkBufferSize, 0), RxBuffer(kLinkBufferSize, 0) {}

Link::Link(std::vector<uint8_t> tx, std::vector<uint8_t> rx) : TxBuffer(std::move(tx)), RxBuffer(std::move(rx)) {}

void Link::reset() {
  assert(busyDepth_ == 0);
  closeDevice();
  std::vector<uint8_t> tx = std::move(TxBuffer), rx = std::move(RxBuffer);
  tx.assign(kLinkBufferSize, 0);
  rx.assign(kLinkBufferSize, 0);
  // Every member from a fresh link at once, so none can be forgotten here.
  *this = Link(std::move(tx), std::move(rx));
}

Link::~Link() { closeDevice(); }

void Link::closeDevice() {
  if (DeviceHandle) {
    DeviceHandle->close();
    DeviceHandle.reset();
  }
}

int32_t Link::MaxBlockSize(bool binaryMode) {
  // Largest count whose reply plus its terminating NUL fits RxBuffer, and
  // whose data line (with a routing header and NUL) fits TxBuffer.
  static const std::array<int32_t, 2> limits = [] {
    std::array<int32_t, 2> best{0, 0};
    for (int mode = 0; mode < 2; ++mode) {
      for (size_t c = 1; c <= 65535; ++c) {
        size_t reply = mode ? binaryReplyLength(kLongestBlockCommand, c) : textReplyLength(kLongestBlockCommand, c);
        size_t dataLine = mode ? c : 3 * c;
        if (reply + 1 > kLinkBufferSize || kRouteHeader + dataLine + 1 > kLinkBufferSize) break;
        best[static_cast<size_t>(mode)] = static_cast<int32_t>(c);
      }
    }
    return best;
  }();
  return limits[binaryMode ? 1 : 0];
}

int32_t Link::EffectiveBlockSize() const {
  if (BlockSize <= 0) return 0;
  return std::min(BlockSize, MaxBlockSize());
}

void Link::signalEvent() {
  if (inEventHook_) {
    eventPending_ = true;
    return;
  }
  // Markers seen while the hook runs (its own exchanges) ask for one more
  // round; a bounded number of rounds keeps a stuck marker from looping.
  for (int round = 0; round < 4; ++round) {
    eventPending_ = false;
    ++eventHookCalls_;
    if (eventHook_) {
      inEventHook_ = true;
      eventHook_();
      inEventHook_ = false;
    }
    if (!eventPending_) break;
  }
  eventPending_ = false;
}

void Link::maskNextSend(size_t offset, size_t count) {
  maskPending_ = true;
  maskOffset_ = offset;
  maskCount_ = count;
}

void Link::maskNextReceive(size_t offset, size_t count) {
  receiveMaskPending_ = true;
  receiveMaskOffset_ = offset;
  receiveMaskCount_ = count;
}

size_t Link::WriteRaw(const void* data, size_t n) {
  const bool mask = maskPending_;
  maskPending_ = false;
  if (!DeviceHandle || n == 0) return 0;
  if (trace_) {
    const auto* p = static_cast<const uint8_t*>(data);
    TraceEvent event{TraceEvent::Sent, std::vector<uint8_t>(p, p + n), 0};
    for (size_t i = maskOffset_; mask && i < n && i < maskOffset_ + maskCount_; ++i) event.bytes[i] = '*';
    trace_(event);
  }
  return DeviceHandle->write(static_cast<const uint8_t*>(data), n);
}

size_t Link::ReadRaw(size_t offset, size_t n) {
  if (offset >= kLinkBufferSize) return 0;
  n = std::min(n, kLinkBufferSize - 1 - offset);
  size_t got = 0;
  if (DeviceHandle && n > 0) got = DeviceHandle->read(RxBuffer.data() + offset, n);
  RxBuffer[offset + got] = 0;
  const bool mask = receiveMaskPending_;
  receiveMaskPending_ = false;
  if (trace_) {
    TraceEvent event{TraceEvent::Received,
                     std::vector<uint8_t>(RxBuffer.begin() + static_cast<ptrdiff_t>(offset),
                                          RxBuffer.begin() + static_cast<ptrdiff_t>(offset + got)),
                     n};
    for (size_t i = receiveMaskOffset_; mask && i < got && i < receiveMaskOffset_ + receiveMaskCount_; ++i)
      event.bytes[i] = '*';
    trace_(event);
  }
  return got;
}

size_t Link::Exchange(const std::string& command, CpuRoute prefix, size_t expected) {
  size_t got = exchangeOnce(command, prefix, expected);
  const bool idempotent = command.size() > 3 && command[2] == ' ' &&
                          (command.compare(0, 2, "RO") == 0 || command.compare(0, 2, "GL") == 0 ||
                           command.compare(0, 2, "RR") == 0 || command.compare(0, 2, "GP") == 0);
  for (int k = 0; idempotent && got < expected && k < ReadRetries && isOpen(); ++k)
    got = exchangeOnce(command, prefix, expected);
  return got;
}

size_t Link::exchangeOnce(const std::string& command, CpuRoute prefix, size_t expected) {
  std::string line = prefix.header(command.size());
  line += command;
  if (line.size() + 1 > kLinkBufferSize || expected + 1 > kLinkBufferSize) {
    maskPending_ = false;
    return 0;
  }
  std::memcpy(TxBuffer.data(), line.data(), line.size());
  TxBuffer[line.size()] = 0;
  maskOffset_ += line.size() - command.size();
  WriteRaw(TxBuffer.data(), line.size());
  // A masked echo (it repeats a secret) is masked wherever in the reply it
  // lands, also behind noise and in the read that completes it.
  const bool maskReceive = receiveMaskPending_;
  if (maskReceive) maskNextReceive(0, expected);
  size_t got = ReadRaw(0, expected);
  if (maskReceive) maskNextReceive(0, expected);
  // Align on the echo (as much of it as the caller reads).
  const std::string_view echo = std::string_view(command).substr(0, std::min(command.size(), expected));
  if (got == 0 || echo.empty()) {
    receiveMaskPending_ = false;
    return got;
  }
  auto received = [this](size_t n) { return std::string_view(reinterpret_cast<const char*>(RxBuffer.data()), n); };
  if (received(got).substr(0, echo.size()) == echo) {
    receiveMaskPending_ = false;
    return got;
  }
  size_t from = received(got).find(echo);
  if (from == std::string_view::npos) {
    // Perhaps the echo starts in the last bytes that came: keep what could start it.
    from = got;
    for (size_t k = std::min(echo.size() - 1, got); k > 0 && from == got; --k)
      if (received(got).substr(got - k) == echo.substr(0, k)) from = got - k;
  }
  std::memmove(RxBuffer.data(), RxBuffer.data() + from, got - from);
  got -= from;
  got += ReadRaw(got, expected - got);
  if (received(got).substr(0, echo.size()) != echo) {
    // No echo: whatever came is not the answer to this command.
    RxBuffer[0] = 0;
    return 0;
  }
  return got;
}

bool Link::ReadObject(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix, uint8_t* dest) {
  if (count == 0 || dest == nullptr) return false;
  const std::string c = blockCommand("RO", BinaryMode, selector, offset, count);
  const size_t L = c.size();
  const size_t n = BinaryMode ? binaryReplyLength(L, count) : textReplyLength(L, count);
  if (n + 1 > kLinkBufferSize) return false;  // the reply could not be held
  if (Exchange(c, prefix, n) < n) return false;

  // The exchange has aligned the reply on its echo (noise before it is gone).
  const char* rx = reinterpret_cast<const char*>(RxBuffer.data());
  if (BinaryMode) {
    std::memcpy(dest, RxBuffer.data() + L + 3, count);
  } else {
    // A dump that does not give every byte is a failed read, and the
    // destination stays as it was.
    std::vector<uint8_t> parsed(count);
    if (ParseHexDump(std::string_view(rx, n), parsed.data(), count) < count) return false;
    std::memcpy(dest, parsed.data(), count);
  }
  if (RxBuffer[n - 1] == EventMarker) signalEvent();
  return true;
}

bool Link::writeTransfer(const char* word, uint32_t selector, uint32_t offset, uint16_t count,
                         CpuRoute prefix, const uint8_t* src, bool setStatus) {
  // A write that fails before its data are answered was not refused: no
  // earlier write's refusal may stand for it.
  lastWriteRefused_ = false;
  if (count == 0 || src == nullptr) return false;
  const std::string c = blockCommand(word, BinaryMode, selector, offset, count);
  const size_t dataLine = BinaryMode ? count : 3u * count;
  if (kRouteHeader + dataLine + 1 > kLinkBufferSize) return false;  // the data line could not be held
  if (setStatus) WriteStatus = 1;
  const size_t L = c.size();
  if (Exchange(c, prefix, L + 3) < L + 3) return false;

  size_t pos = 0;
  if (BinaryMode) {
    if (!prefix.attached()) {
      std::string header = prefix.header(count);
      std::memcpy(TxBuffer.data(), header.data(), header.size());
      WriteRaw(TxBuffer.data(), header.size());
    }
    std::memcpy(TxBuffer.data(), src, count);
    pos = count;
  } else {
    static const char digits[] = "0123456789ABCDEF";
    const std::string header = prefix.header(dataLine);
    std::memcpy(TxBuffer.data(), header.data(), header.size());
    pos = header.size();
    for (size_t i = 0; i < count; ++i) {
      TxBuffer[pos++] = ' ';
      TxBuffer[pos++] = static_cast<uint8_t>(digits[src[i] >> 4]);
      TxBuffer[pos++] = static_cast<uint8_t>(digits[src[i] & 0xF]);
    }
    TxBuffer[pos] = 0;
  }
  WriteRaw(TxBuffer.data(), pos);

  const bool ok = ReadRaw(0, 3) == 3;
  lastWriteRefused_ = ok && RxBuffer[0] == 'E' && RxBuffer[1] == 'R';
  if (setStatus) WriteStatus = ok ? 0 : 2;
  if (ok && RxBuffer[2] == EventMarker) signalEvent();
  return ok;
}

bool Link::WriteObject(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix,
                       const uint8_t* src) {
  return writeTransfer("WO", selector, offset, count, prefix, src, true);
}

bool Link::WriteBlock(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix,
                      const uint8_t* src) {
  return writeTransfer("WB", selector, offset, count, prefix, src, false);
}

int32_t Link::GetObjectLength(CpuRoute prefix, uint32_t selector) {
  const std::string c = "GL " + Hex(selector, 6) + "\r";
  if (Exchange(c, prefix, 26) < 26) return 0;
  // The length field: 12 characters at positions 11..22, blank-padded on the left.
  std::string_view field(reinterpret_cast<const char*>(RxBuffer.data()) + 11, 12);
  size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  field.remove_prefix(start);
  // A signed decimal: from_chars takes a minus sign but not a plus sign.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

bool Link::reportProgress(uint64_t done, uint64_t total) { return !progress_ || progress_(done, total); }

uint64_t Link::ReadBlocks(uint32_t selector, uint32_t offset, uint64_t count, CpuRoute prefix,
                          uint8_t* dest) {
  const uint64_t block = static_cast<uint64_t>(EffectiveBlockSize());
  uint64_t done = 0;
  while (block > 0 && done < count) {
    const uint64_t chunk = std::min(count - done, block);
    if (!ReadObject(selector, static_cast<uint32_t>(offset + done), static_cast<uint16_t>(chunk), prefix, dest + done))
      break;
    done += chunk;
    if (!reportProgress(done, count)) break;
  }
  return done;
}

uint64_t Link::WriteBlocks(uint32_t selector, uint32_t offset, uint64_t count, CpuRoute prefix,
                           const uint8_t* src) {
  const uint64_t block = static_cast<uint64_t>(EffectiveBlockSize());
  uint64_t done = 0;
  while (block > 0 && done < count) {
    const uint64_t chunk = std::min(count - done, block);
    // A block the target refused ("ER") was not written: the loop ends there
    // as after a failed block, and lastWriteRefused() says why.
    if (!WriteObject(selector, static_cast<uint32_t>(offset + done), static_cast<uint16_t>(chunk), prefix, src + done) ||
        lastWriteRefused_)
      break;
    done += chunk;
    if (!reportProgress(done, count)) break;
  }
  return done;
}

int32_t Link::ReadWholeObject(uint32_t selector, CpuRoute prefix, std::vector<uint8_t>& out,
                              int32_t* objectLength) {
  out.clear();
  const int32_t length = GetObjectLength(prefix, selector);
  if (objectLength) *objectLength = length;
  if (length <= 0) return 0;
  const uint64_t total = static_cast<uint64_t>(length);
  const uint64_t block = static_cast<uint64_t>(EffectiveBlockSize());
  // Grown in steps of up to 1 MiB as the data come.
  const uint64_t step = std::max<uint64_t>(block, 1u << 20);
  uint64_t done = 0;
  while (block > 0 && done < total) {
    const uint64_t chunk = std::min(total - done, block);
    if (out.size() < done + chunk) out.resize(std::min(total, done + std::max(chunk, step)));
    if (!ReadObject(selector, static_cast<uint32_t>(done), static_cast<uint16_t>(chunk), prefix, out.data() + done))
      break;
    done += chunk;
    if (!reportProgress(done, total)) break;
  }
  out.resize(done);
  return static_cast<int32_t>(done);
}

bool Link::ReadObjectRange(uint32_t selector, uint32_t offset, uint32_t count, CpuRoute prefix,
                           std::vector<uint8_t>& out) {
  out.clear();
  const int32_t length = GetObjectLength(prefix, selector);
  if (length <= 0 || static_cast<uint64_t>(length) < static_cast<uint64_t>(offset) + count) return false;
  std::vector<uint8_t> buffer(count, 0);
  if (ReadBlocks(selector, offset, count, prefix, buffer.data()) < count) return false;
  out = std::move(buffer);
  return true;
}

bool Link::GetPerfCounters(uint8_t dest[16], CpuRoute prefix) {
  if (Exchange("GP \r", prefix, 41) < 41) return false;
  const char* rx = reinterpret_cast<const char*>(RxBuffer.data());
  const uint64_t first = HexToInt64(std::string_view(rx + 5, 16));
  const uint64_t second = HexToInt64(std::string_view(rx + 22, 16));
  for (int i = 0; i < 8; ++i) {
    dest[i] = static_cast<uint8_t>(first >> (8 * i));
    dest[8 + i] = static_cast<uint8_t>(second >> (8 * i));
  }
  if (RxBuffer[40] == EventMarker) signalEvent();
  return true;
}

bool Link::processCommand(const char* word, uint32_t fullSelector) {
  const std::string c = std::string(word) + " " + Hex(fullSelector & 0xFFFFFFu, 6) + "\r";
  lastCommandRefused_ = false;
  if (Exchange(c, CpuRoute::OfFullSelector(fullSelector), 16) < 16) return false;
  lastCommandRefused_ = replyRefused(c.size());
  if (RxBuffer[15] == EventMarker) signalEvent();
  return true;
}

bool Link::replyRefused(size_t commandLength) const {
  return commandLength + 3 <= RxBuffer.size() && RxBuffer[commandLength + 1] == 'E' && RxBuffer[commandLength + 2] == 'R';
}

bool Link::RunProcess(uint32_t fullSelector) { return processCommand("RP", fullSelector); }

bool Link::StopProcess(uint32_t fullSelector) { return processCommand("SP", fullSelector); }

}  // namespace tv
