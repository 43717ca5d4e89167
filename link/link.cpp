#include "link/link.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "link/outcome.h"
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

// The command word of a command line: up to its first blank or CR.
std::string commandWord(const std::string& command) {
  const size_t end = command.find_first_of(" \r");
  return command.substr(0, end == std::string::npos ? command.size() : end);
}

}  // namespace

const char* LinkFaultName(LinkFault fault) {
  switch (fault) {
    case LinkFault::None: return "";
    case LinkFault::Refused: return "refused";
    case LinkFault::NoReply: return "no reply";
    case LinkFault::Garbled: return "garbled reply";
    case LinkFault::ConnectionLost: return "connection lost";
    case LinkFault::ServerBusy: return "server busy";
  }
  return "";
}

std::string LinkFailure::text() const {
  if (!failed()) return {};
  std::string t;
  switch (fault) {
    case LinkFault::Refused: t = "refused by the target"; break;
    case LinkFault::NoReply: t = "no reply in time"; break;
    case LinkFault::Garbled: t = "garbled reply"; break;
    case LinkFault::ConnectionLost: t = "connection lost"; break;
    case LinkFault::ServerBusy: t = "serial server busy"; break;
    case LinkFault::None: break;
  }
  if (!command.empty()) t += (fault == LinkFault::Refused ? " at " : " to ") + command;
  if (!detail.empty()) t += ": " + detail;
  return t;
}

void SettleLinkFault(Outcome& o, const Link& link) {
  if (o.done() || o.fault != LinkFault::None) return;
  if (link.connectionLost()) {
    o.fault = LinkFault::ConnectionLost;
    if (o.kind == Outcome::Kind::Partial) {
      // What moved and where it was kept stays said.
      o.reason += " (" + link.lostReason() + ")";
    } else {
      o.kind = Outcome::Kind::Failed;
      o.reason = link.lostReason();
    }
    return;
  }
  const LinkFailure& f = o.cause.failed() ? o.cause : link.lastFailure();
  // "block" names the exchange of one block of a transfer, whichever
  // command carried it.
  const bool blockStep = o.step == kStepBlock && (f.command == "RO" || f.command == "WO" || f.command == "WB" ||
                                                  f.command == "RR");
  // A read-back reads what was written with "RO".
  const bool readBack = o.step == kStepReadBack && f.command == "RO";
  if (!f.failed() || f.command.empty() || (f.command != o.step && !blockStep && !readBack)) return;
  o.fault = f.fault;
  // An operation that said the target refused has said it all.
  if (o.kind == Outcome::Kind::Refused && f.fault == LinkFault::Refused) return;
  if (f.fault == LinkFault::Refused && o.kind == Outcome::Kind::Failed) {
    o.kind = Outcome::Kind::Refused;
    // The command is said when the step names another stage.
    o.reason += " (" + (f.command == o.step ? f.detail : f.text()) + ")";
  } else {
    o.reason += " (" + f.text() + ")";
  }
}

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
  // The next device starts with a link that is not lost.
  lost_ = false;
  lostReason_.clear();
}

void Link::noteFailure(LinkFault fault, std::string command, std::string detail) {
  exchangeFault_ = fault;
  lastFailure_ = LinkFailure{fault, std::move(command), std::move(detail)};
}

bool Link::checkLost() {
  if (lost_) return true;
  if (DeviceHandle && DeviceHandle->isOpen() && DeviceHandle->alive()) return false;
  lost_ = true;
  lostReason_ = DeviceHandle ? "the connection to " + DeviceHandle->id() + " was lost: the peer closed it or the device went away"
                             : "no device is open";
  return true;
}

void Link::noteShort(const std::string& word, size_t got, size_t expected) {
  if (checkLost()) {
    noteFailure(LinkFault::ConnectionLost, word, lostReason_);
    return;
  }
  noteFailure(LinkFault::NoReply, word,
              std::to_string(got) + " of " + std::to_string(expected) + " bytes came within the read time-out");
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
  // The fetch's own exchanges say nothing about the exchange that saw the
  // marker: its fault, if any, stands.
  const LinkFailure failure = lastFailure_;
  const LinkFault fault = exchangeFault_;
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
  if (!lost_) {
    lastFailure_ = failure;
    exchangeFault_ = fault;
  }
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
  if (!DeviceHandle || n == 0 || lost_) return 0;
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
  if (DeviceHandle && n > 0 && !lost_) got = DeviceHandle->read(RxBuffer.data() + offset, n);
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
    if (holdTrace_) {
      // One line for the reads of one exchange.
      heldTrace_.insert(heldTrace_.end(), event.bytes.begin(), event.bytes.end());
    } else {
      trace_(event);
    }
  }
  return got;
}

size_t Link::Exchange(const std::string& command, CpuRoute prefix, size_t expected) {
  size_t got = exchangeOnce(command, prefix, expected);
  const bool idempotent = command.size() > 3 && command[2] == ' ' &&
                          (command.compare(0, 2, "RO") == 0 || command.compare(0, 2, "GL") == 0 ||
                           command.compare(0, 2, "RR") == 0 || command.compare(0, 2, "GP") == 0);
  // Only a reply that did not come in time is asked for again: a refusal or
  // a garbled answer would come the same way, and a lost link takes nothing.
  for (int k = 0; idempotent && exchangeFault_ == LinkFault::NoReply && k < ReadRetries && isOpen(); ++k)
    got = exchangeOnce(command, prefix, expected);
  return got;
}

size_t Link::exchangeOnce(const std::string& command, CpuRoute prefix, size_t expected) {
  // The trace shows what came for the exchange in one line, however many
  // reads it took.
  struct TraceHold {
    Link& link;
    size_t expected;
    bool active = false;
    ~TraceHold() {
      if (!active) return;
      link.holdTrace_ = false;
      if (link.trace_) link.trace_(TraceEvent{TraceEvent::Received, std::move(link.heldTrace_), expected});
      link.heldTrace_.clear();
    }
  } hold{*this, expected};
  exchangeFault_ = LinkFault::None;
  const std::string word = commandWord(command);
  std::string line = prefix.header(command.size());
  line += command;
  if (line.size() + 1 > kLinkBufferSize || expected + 1 > kLinkBufferSize) {
    maskPending_ = false;
    return 0;
  }
  if (lost_ || !DeviceHandle) {
    maskPending_ = false;
    receiveMaskPending_ = false;
    checkLost();
    noteFailure(LinkFault::ConnectionLost, word, lostReason_);
    return 0;
  }
  std::memcpy(TxBuffer.data(), line.data(), line.size());
  TxBuffer[line.size()] = 0;
  maskOffset_ += line.size() - command.size();
  const size_t sent = WriteRaw(TxBuffer.data(), line.size());
  if (trace_) {
    holdTrace_ = hold.active = true;
    heldTrace_.clear();
  }
  if (sent < line.size() && checkLost()) {
    receiveMaskPending_ = false;
    noteFailure(LinkFault::ConnectionLost, word, lostReason_);
    return 0;
  }
  // A masked echo (it repeats a secret) is masked wherever in the reply it
  // lands, also behind noise and in the reads that complete it.
  const bool maskReceive = receiveMaskPending_;
  receiveMaskPending_ = false;
  const auto read = [&](size_t at, size_t n) {
    if (maskReceive) maskNextReceive(0, expected);
    return ReadRaw(at, n);
  };
  const size_t L = command.size();
  // First the echo and the three bytes after it, which tell the target's
  // refusal from an answer; then the rest.
  const size_t first = std::min(expected, L + 3);
  size_t got = read(0, first);
  // Align on the echo (as much of it as the caller reads).
  const std::string_view echo = std::string_view(command).substr(0, std::min(L, expected));
  if (got == 0 || echo.empty()) {
    if (got < expected) noteShort(word, got, expected);
    return got;
  }
  auto received = [this](size_t n) { return std::string_view(reinterpret_cast<const char*>(RxBuffer.data()), n); };
  // Bytes before the echo are dropped, reading on as they go, up to a
  // buffer's worth: a peer that sends nothing but noise ends the exchange.
  std::string before;
  size_t dropped = 0;
  while (received(got).substr(0, echo.size()) != echo) {
    size_t from = received(got).find(echo);
    if (from == std::string_view::npos) {
      // Perhaps the echo starts in the last bytes that came: keep what could start it.
      from = got;
      for (size_t k = std::min(echo.size() - 1, got); k > 0 && from == got; --k)
        if (received(got).substr(got - k) == echo.substr(0, k)) from = got - k;
    }
    if (dropped + from > kLinkBufferSize) break;
    dropped += from;
    if (before.size() < 64) before.append(received(got).substr(0, std::min<size_t>(from, 64)));
    std::memmove(RxBuffer.data(), RxBuffer.data() + from, got - from);
    got -= from;
    const size_t more = got < first ? read(got, first - got) : 0;
    got += more;
    if (more == 0) break;
  }
  if (received(got).substr(0, echo.size()) != echo) {
    // No echo: whatever came is not the answer to this command.
    const std::string came = before + std::string(received(got));
    // The echo had begun when the bytes stopped: a reply cut short.
    const bool cut = got < echo.size() && received(got) == echo.substr(0, got);
    RxBuffer[0] = 0;
    if (came.empty() || (cut && before.empty()))
      noteShort(word, got, expected);
    else if (checkLost())
      noteFailure(LinkFault::ConnectionLost, word, lostReason_);
    else
      noteFailure(LinkFault::Garbled, word, "no echo of the command in \"" + QuoteBytes(came) + "\"");
    return 0;
  }
  if (expected >= L + 3 && got >= L + 3 && received(got).substr(L, 3) == "\r\nE") {
    // "\r\nError\r\n" and the status byte: the target will not do it.
    static constexpr std::string_view kRest = "rror\r\n";
    got += read(got, kRest.size() + 1);
    if (got >= L + 3 + kRest.size() + 1 && received(got).substr(L + 3, kRest.size()) == kRest &&
        IsStatusByte(RxBuffer[L + 3 + kRest.size()])) {
      const bool marker = RxBuffer[L + 3 + kRest.size()] == EventMarker;
      RxBuffer[0] = 0;
      if (marker) signalEvent();
      noteFailure(LinkFault::Refused, word, "the target answered Error");
      return 0;
    }
  }
  if (got < expected) got += read(got, expected - got);
  if (got < expected) noteShort(word, got, expected);
  return got;
}

bool Link::checkReadReply(const std::string& word, size_t L, size_t n, bool binary, uint16_t count, uint8_t* dest) {
  const uint8_t* rx = RxBuffer.data();
  if (binary) {
    if (std::memcmp(rx + L, "\r\n#", 3) != 0) {
      noteFailure(LinkFault::Garbled, word, "the data marker \"" + QuoteBytes(rx + L, 3) + "\" is not \"\\r\\n#\"");
      return false;
    }
    if (!IsStatusByte(rx[n - 1])) {
      noteFailure(LinkFault::Garbled, word, "the status byte is " + Hex(rx[n - 1], 2) + "h");
      return false;
    }
    std::memcpy(dest, rx + L + 3, count);
    return true;
  }
  const std::string why =
      CheckTextDump(std::string_view(reinterpret_cast<const char*>(rx) + L, n - L), word, dest, count);
  if (!why.empty()) {
    noteFailure(LinkFault::Garbled, word, why);
    return false;
  }
  return true;
}

bool Link::ReadObject(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix, uint8_t* dest) {
  if (count == 0 || dest == nullptr) return false;
  const std::string c = blockCommand("RO", BinaryMode, selector, offset, count);
  const size_t L = c.size();
  const size_t n = BinaryMode ? binaryReplyLength(L, count) : textReplyLength(L, count);
  if (n + 1 > kLinkBufferSize) return false;  // the reply could not be held
  if (Exchange(c, prefix, n) < n) return false;
  // The exchange has aligned the reply on its echo (noise before it is gone).
  // A reply that is not a well-formed answer leaves the destination as it was.
  if (!checkReadReply("RO", L, n, BinaryMode, count, dest)) return false;
  if (RxBuffer[n - 1] == EventMarker) signalEvent();
  return true;
}

bool Link::writeTransfer(const char* commandName, uint32_t selector, uint32_t offset, uint16_t count,
                         CpuRoute prefix, const uint8_t* src, bool setStatus) {
  // A write that fails before its data are answered was not refused: no
  // earlier write's refusal may stand for it.
  lastWriteRefused_ = false;
  if (count == 0 || src == nullptr) return false;
  const std::string c = blockCommand(commandName, BinaryMode, selector, offset, count);
  const std::string word = commandName;
  const size_t dataLine = BinaryMode ? count : 3u * count;
  if (kRouteHeader + dataLine + 1 > kLinkBufferSize) return false;  // the data line could not be held
  if (setStatus) WriteStatus = 1;
  const size_t L = c.size();
  if (Exchange(c, prefix, L + 3) < L + 3) return false;
  // "\r\n" and the status byte: the target waits for the data.
  if (RxBuffer[L] != '\r' || RxBuffer[L + 1] != '\n' || !IsStatusByte(RxBuffer[L + 2])) {
    noteFailure(LinkFault::Garbled, word, "\"" + QuoteBytes(RxBuffer.data() + L, 3) + "\" after the echo, where the target asks for the data");
    return false;
  }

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

  const size_t ack = ReadRaw(0, 3);
  bool ok = ack == 3;
  if (!ok) {
    noteShort(word, ack, 3);
  } else if (!IsStatusByte(RxBuffer[2]) || !((RxBuffer[0] == 'O' && RxBuffer[1] == 'K') ||
                                             (RxBuffer[0] == 'E' && RxBuffer[1] == 'R'))) {
    // Not "OK" or "ER" with the status byte: nothing says the data were taken.
    noteFailure(LinkFault::Garbled, word,
                "the acknowledgement of the data is \"" + QuoteBytes(RxBuffer.data(), 3) + "\", not OK or ER");
    ok = false;
  }
  lastWriteRefused_ = ok && RxBuffer[0] == 'E' && RxBuffer[1] == 'R';
  if (lastWriteRefused_) noteFailure(LinkFault::Refused, word, "the target answered ER to the data");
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
  const uint8_t* rx = RxBuffer.data();
  // "\n", the length field (12 characters at 11..22), "\r\n", the status byte.
  if (rx[10] != '\n' || rx[23] != '\r' || rx[24] != '\n' || !IsStatusByte(rx[25])) {
    noteFailure(LinkFault::Garbled, "GL", "\"" + QuoteBytes(rx + 10, 16) + "\" is not a length answer");
    return 0;
  }
  std::string_view field(reinterpret_cast<const char*>(rx) + 11, 12);
  for (char ch : field) {
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) {
      noteFailure(LinkFault::Garbled, "GL", "the length field \"" + QuoteBytes(field) + "\" holds control bytes");
      return 0;
    }
  }
  // Blank-padded on the left. A field of text that is no number is the
  // target's answer that the selector holds no object: 0, and no fault.
  size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  field.remove_prefix(start);
  // A signed decimal: from_chars takes a minus sign but not a plus sign.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec == std::errc::result_out_of_range) {
    noteFailure(LinkFault::Garbled, "GL", "the length " + std::string(field) + " is larger than an object can be");
    return 0;
  }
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

int32_t Link::ReadWholeObject(uint32_t selector, CpuRoute prefix,
                              const std::function<bool(const uint8_t* data, size_t n)>& sink,
                              int32_t* objectLength) {
  const int32_t length = GetObjectLength(prefix, selector);
  if (objectLength) *objectLength = length;
  if (length <= 0) return 0;
  const uint64_t total = static_cast<uint64_t>(length);
  const uint64_t block = static_cast<uint64_t>(EffectiveBlockSize());
  std::vector<uint8_t> buffer(std::max<uint64_t>(block, 1));
  uint64_t done = 0;
  while (block > 0 && done < total) {
    const uint64_t chunk = std::min(total - done, block);
    if (!ReadObject(selector, static_cast<uint32_t>(done), static_cast<uint16_t>(chunk), prefix, buffer.data()) ||
        !sink(buffer.data(), static_cast<size_t>(chunk)))
      break;
    done += chunk;
    if (!reportProgress(done, total)) break;
  }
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
  // "\n", 16 hex digits, a blank, 16 hex digits, "\r\n", the status byte.
  if (rx[4] != '\n' || !IsHexDigits(std::string_view(rx + 5, 16)) || rx[21] != ' ' ||
      !IsHexDigits(std::string_view(rx + 22, 16)) || rx[38] != '\r' || rx[39] != '\n' || !IsStatusByte(RxBuffer[40])) {
    noteFailure(LinkFault::Garbled, "GP", "\"" + QuoteBytes(RxBuffer.data() + 4, 37, 37) + "\" is not two counters in hexadecimal");
    return false;
  }
  const uint64_t first = HexToInt64(std::string_view(rx + 5, 16));
  const uint64_t second = HexToInt64(std::string_view(rx + 22, 16));
  for (int i = 0; i < 8; ++i) {
    dest[i] = static_cast<uint8_t>(first >> (8 * i));
    dest[8 + i] = static_cast<uint8_t>(second >> (8 * i));
  }
  if (RxBuffer[40] == EventMarker) signalEvent();
  return true;
}

bool Link::processCommand(const char* commandName, uint32_t fullSelector) {
  const std::string word = commandName;
  const std::string c = word + " " + Hex(fullSelector & 0xFFFFFFu, 6) + "\r";
  lastCommandRefused_ = false;
  if (Exchange(c, CpuRoute::OfFullSelector(fullSelector), 16) < 16) return false;
  const Answer answer = checkAnswer(c);
  if (answer == Answer::Garbled) return false;
  lastCommandRefused_ = answer == Answer::Refused;
  const bool marker = RxBuffer[15] == EventMarker;
  if (marker) signalEvent();
  // The fetch a marker starts runs exchanges of its own: the refusal stands.
  if (marker && lastCommandRefused_) noteFailure(LinkFault::Refused, word, "the target answered ER");
  return true;
}

Link::Answer Link::checkAnswer(const std::string& command) {
  const size_t L = command.size();
  const std::string word = commandWord(command);
  const uint8_t* rx = RxBuffer.data();
  if (L + 6 > kLinkBufferSize || rx[L] != '\n' || rx[L + 3] != '\r' || rx[L + 4] != '\n' ||
      !IsStatusByte(rx[L + 5]) || !((rx[L + 1] == 'O' && rx[L + 2] == 'K') || (rx[L + 1] == 'E' && rx[L + 2] == 'R'))) {
    noteFailure(LinkFault::Garbled, word, "\"" + QuoteBytes(rx + L, 6) + "\" is neither OK nor ER");
    return Answer::Garbled;
  }
  if (rx[L + 1] == 'E') {
    noteFailure(LinkFault::Refused, word, "the target answered ER");
    return Answer::Refused;
  }
  return Answer::Ok;
}

bool Link::replyRefused(size_t commandLength) const {
  return commandLength + 3 <= RxBuffer.size() && RxBuffer[commandLength + 1] == 'E' && RxBuffer[commandLength + 2] == 'R';
}

bool Link::RunProcess(uint32_t fullSelector) { return processCommand("RP", fullSelector); }

bool Link::StopProcess(uint32_t fullSelector) { return processCommand("SP", fullSelector); }

}  // namespace tv
