/*
 * Plays the device's side of the link. receive() feeds host bytes one at a time either to a
 * pending write or to the current line; a CR hands the line to execute(), which picks the
 * command's handler. The answer goes through reply(), where injected faults may change or swallow
 * it, and then queue(), from which read() or takeAll() fetches it. An object write takes two
 * steps: doWrite() arms write_, and finishWrite() acknowledges once the data are in. All of this
 * shares the line, the pending write and the output queue without a lock, so calls must not
 * overlap.
 */
#include "sim/target.h"

#include <algorithm>
#include <cstdio>

#include "link/text_parse.h"
#include "sim/flash.h"
#include "sim/ops_commands.h"
#include "sim/process_commands.h"
#include "sim/world_system.h"

namespace tv::sim {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A field of 1..maxDigits hexadecimal digits.
bool parseHex(std::string_view text, size_t maxDigits, uint64_t& value) {
  // On failure `value` keeps what it had. The digit limit also bounds the value: the longest field
  // used here, 12 digits, stays below 2^48.
  if (text.empty() || text.size() > maxDigits) return false;
  if (!std::all_of(text.begin(), text.end(), isHexDigit)) return false;
  value = HexToInt64(text);
  return true;
}

// A decimal field of at most 10 digits whose value fits 32 bits.
bool parseDecimal(std::string_view text, uint32_t& value) {
  // Ten digits cannot overflow the 64-bit sum, so the range test can wait until the end:
  // 4294967295 passes, 4294967296 does not.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

std::vector<std::string> splitBlanks(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Empty after trailing blanks, when the scan has run to the end; runs of blanks therefore
    // never yield empty fields.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// The text hex dump shared by RO and RR: the header mark, 16 bytes to a line.
std::string hexDump(const std::string& word, const uint8_t* data, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = word + "\r\n";
  out.reserve(out.size() + 3 * count + 2 * (count / 16 + 1) + 1);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xF]);
    out.push_back(' ');
    // The second test closes a short last line. For 16 bytes both tests hold at i = 15, and still
    // only one line end is written.
    if (i % 16 == 15 || i + 1 == count) out += "\r\n";
  }
  out.push_back('>');
  return out;
}

// A fault without a word fits every reply, even those sent with an empty word (the wake-up and
// unknown commands); a fault with a word never fits those.
bool matches(const Fault& f, const std::string& word, ReplyPart part) {
  return (f.word.empty() || f.word == word) && (f.part == ReplyPart::Any || f.part == part);
}

bool isStatusByte(char c) { return static_cast<uint8_t>(c) == kReadyStatus || static_cast<uint8_t>(c) == kEventMarker; }

bool isRead(const std::string& word) { return word == "RO" || word == "RR" || word == "GL"; }

// Where the answer starts: after the echo of a command (a command line holds
// one CR, its last byte), at once in a write's acknowledgement.
size_t answerStart(ReplyPart part, const std::string& bytes) {
  // For "RO 000020 0 4\r" the CR is at index 13, so the answer starts at 14. An acknowledgement
  // has no echo and starts at 0.
  if (part == ReplyPart::Data) return 0;
  const size_t cr = bytes.find('\r');
  return cr == std::string::npos ? std::string::npos : cr + 1;
}

// The byte count of a text dump whose answer (header to status byte) is
// `length` bytes long; 0 when no count gives that length.
size_t dumpCount(size_t length) {
  for (size_t count = 1; count <= Target::kMaxCount; ++count) {
    const size_t n = 6 + 3 * count + 2 * ((count + 15) / 16);
    if (n == length) return count;
    if (n > length) break;
  }
  return 0;
}

// The byte a Garble fault at `at` changes in this reply; npos when the reply
// has no such byte.
size_t garbledByte(GarbleAt at, const std::string& word, ReplyPart part, const std::string& bytes) {
  // Works on the finished reply text alone, so it can be asked both before a fault is chosen and
  // again after a refusal has rewritten the reply.
  const size_t start = answerStart(part, bytes);
  if (start == std::string::npos) return std::string::npos;
  const bool command = part != ReplyPart::Data;
  auto marker = [&]() -> size_t {
    // Only the binary form of RO has the '#'; a text dump starts with the word instead.
    if (!command || word != "RO" || bytes.compare(start, 3, "\r\n#") != 0) return std::string::npos;
    return start + 2;
  };
  auto digit = [&]() -> size_t {
    if (!command || (word != "RO" && word != "RR") || bytes.compare(start, 4, word + "\r\n") != 0)
      return std::string::npos;
    const size_t count = dumpCount(bytes.size() - start);
    if (count == 0) return std::string::npos;
    // Aims at the first digit of the middle byte. For 40 bytes that is byte 20: 4 for the header,
    // 60 for the bytes before it and 2 for one full line end, so 66 past the start.
    const size_t middle = count / 2;
    return start + 4 + 3 * middle + 2 * (middle / 16);
  };
  auto status = [&]() -> size_t {
    // The length test keeps the last byte of the echo from being taken for a status byte when
    // there is no answer.
    if (bytes.size() <= start || !isStatusByte(bytes.back())) return std::string::npos;
    return bytes.size() - 1;
  };
  switch (at) {
    // Takes the first that exists: the marker of a binary read, a digit of a text dump, else the
    // status byte. A GL reply has only the last.
    case GarbleAt::Data: {
      size_t p = marker();
      if (p == std::string::npos) p = digit();
      return p != std::string::npos ? p : status();
    }
    case GarbleAt::Status: return status();
    case GarbleAt::Marker: return marker();
    case GarbleAt::Digit: return digit();
  }
  return std::string::npos;
}

}  // namespace

namespace {

// A clock that reads the time from a function and cannot wait: a wait on it
// returns at once, and a reader that finds the time unmoved gives up.
class FunctionClock final : public tv::Clock {
 public:
  explicit FunctionClock(std::function<time_point()> now) : now_(std::move(now)) {}
  time_point now() const override { return now_(); }
  void sleepUntil(time_point) override {}

 private:
  std::function<time_point()> now_;
};

// The deleter does nothing because the steady clock is not owned here; deleting it would destroy
// an object that others still use.
std::shared_ptr<tv::Clock> hostClock() { return std::shared_ptr<tv::Clock>(&tv::SteadyClock(), [](tv::Clock*) {}); }

}  // namespace

Target::Target(std::unique_ptr<World> world) : world_(std::move(world)), clock_(hostClock()) {}

// Null puts the host clock back, so clock_ is never empty and now() needs no test.
void Target::setClock(std::shared_ptr<tv::Clock> clock) { clock_ = clock ? std::move(clock) : hostClock(); }

void Target::setClock(std::function<Clock::time_point()> now) {
  if (now) {
    clock_ = std::make_shared<FunctionClock>(std::move(now));
  } else {
    clock_ = hostClock();
  }
}

std::shared_ptr<Target> Target::create(const std::string& worldName) {
  auto world = World::make(worldName);
  if (!world) return nullptr;
  return std::make_shared<Target>(std::move(world));
}

// ----- input -----

void Target::note(Received r) {
  // The limit counts raw bytes. An entry that would pass it is left out whole, but a shorter one
  // after it may still fit.
  if (!recording_ || lineBytes_ + r.raw.size() > kMaxRecord) return;
  lineBytes_ += r.raw.size();
  lines_.push_back(std::move(r));
}

void Target::receive(const uint8_t* data, size_t n) {
  if (!plugged_ || closing_ || n == 0) return;
  const Clock::time_point t = now();
  // The gap is only looked at when new input comes, and against the previous input, so lastInput_
  // must be updated after this test. Once the write is dropped, the new bytes are read as a
  // command line. A time-out of zero turns this off.
  if (write_ && dataTimeout_.count() > 0 && t - lastInput_ > dataTimeout_) {
    // The data of the pending write stopped coming: give it up without a word.
    write_.reset();
  }
  lastInput_ = t;
  executor_.poll(*world_, t);
  if (recording_) {
    // The inner min keeps the subtraction from wrapping when the record is full; then `keep` is 0.
    const size_t keep = std::min(n, kMaxRecord - std::min(kMaxRecord, record_.size()));
    record_.append(reinterpret_cast<const char*>(data), keep);
  }
  // A reply can unplug the device or close the link (a fault); what follows
  // it is lost.
  for (size_t i = 0; i < n && plugged_ && !closing_; ++i) takeByte(data[i]);
}

void Target::takeByte(uint8_t b) {
  // While a write is pending every byte belongs to it, a CR or LF included, so no command can
  // start before the write ends.
  if (write_) {
    dataByte(b);
    return;
  }
  if (b == '\r') {
    endLine();
    return;
  }
  // A line feed right after a CR (a terminal's line end) is not a new line.
  if (b == '\n' && line_.empty() && !lineCut_) return;
  // Bytes past kMaxLine are dropped, but the CR still ends the line and what was kept is executed.
  if (line_.size() < kMaxLine) {
    line_.push_back(static_cast<char>(b));
  } else {
    lineCut_ = true;
  }
}

void Target::endLine() {
  std::string text = std::move(line_);
  // The CR is put back because the handlers echo the whole line and the routing length counts it.
  text.push_back('\r');
  line_.clear();
  lineCut_ = false;

  // "@NN" + length as 4 hex digits + the command, whose length must match.
  uint64_t cpuNumber = 0, length = 0;
  // Example: "@01000AGL 000020\r" has 17 characters, and 17 - 7 = 10 = 000A. If the header does
  // not fit, the line is handed unchanged to the attached CPU, where its '@' start makes it an
  // unknown command.
  if (text.size() > 7 && text[0] == '@' && parseHex(std::string_view(text).substr(1, 2), 2, cpuNumber) &&
      parseHex(std::string_view(text).substr(3, 4), 4, length) && length == text.size() - 7) {
    // The command runs and is echoed without its routing header.
    std::string body = text.substr(7);
    Cpu* cpu = world_->cpu(static_cast<uint8_t>(cpuNumber));
    note({Received::Kind::Line, static_cast<uint8_t>(cpuNumber), true, text, body});
    if (!cpu) return;  // nobody answers a route to a missing CPU
    execute(*cpu, true, body);
    return;
  }
  note({Received::Kind::Line, world_->attachedCpu(), false, text, text});
  execute(world_->attached(), false, text);
}

void Target::dataByte(uint8_t b) {
  // finishWrite() empties write_ and leaves this reference dangling, so each call to it below must
  // be the last use of `w`.
  PendingWrite& w = *write_;
  w.raw.push_back(static_cast<char>(b));
  if (w.header.size() < w.headerNeeded) {
    w.header.push_back(static_cast<char>(b));
    if (w.header.size() < w.headerNeeded) return;
    // The data's own routing header: "@NN" and the length of what follows.
    uint64_t cpuNumber = 0, length = 0;
    // After a bad header the length cannot be relied on: the write ends at once with "ER", and the
    // bytes that follow are read as a command line.
    if (w.header[0] != '@' || !parseHex(std::string_view(w.header).substr(1, 2), 2, cpuNumber) ||
        !parseHex(std::string_view(w.header).substr(3, 4), 4, length) || cpuNumber != w.cpu) {
      finishWrite(false);
      return;
    }
    if (length != w.payloadNeeded) w.accepted = false;  // what follows is taken, then refused
    // The header's length wins over the one expected, so exactly the announced bytes are swallowed
    // and the next command starts in the right place. With length 0 no byte will follow to trigger
    // the end, so the write is refused here.
    w.payloadNeeded = static_cast<size_t>(length);
    if (w.payloadNeeded == 0) finishWrite(false);
    return;
  }
  if (!w.binary && b == '\r') {
    // Text data never hold a CR: the host has given up this write.
    finishWrite(false);
    return;
  }
  w.payload.push_back(static_cast<char>(b));
  if (w.payload.size() == w.payloadNeeded) finishWrite(true);
}

void Target::finishWrite(bool dataOk) {
  // Moved out before anything is sent: the reply may unplug the target, which resets write_, and
  // the next byte must count as a command again.
  PendingWrite w = std::move(*write_);
  write_.reset();
  note({Received::Kind::Data, w.cpu, w.routed, w.raw, w.payload});

  // This is where a refused WO or WB takes effect, after its data have been taken in.
  bool ok = dataOk && w.accepted && !refuses(w.word);
  std::vector<uint8_t> bytes;
  if (ok && w.binary) {
    bytes.assign(w.payload.begin(), w.payload.end());
  } else if (ok) {
    // One blank and two hex digits per byte.
    for (size_t i = 0; ok && i + 3 <= w.payload.size(); i += 3) {
      uint64_t v = 0;
      ok = w.payload[i] == ' ' && parseHex(std::string_view(w.payload).substr(i + 1, 2), 2, v);
      bytes.push_back(static_cast<uint8_t>(v));
    }
    ok = ok && bytes.size() == w.count;
  }
  // The pending write holds the CPU's number, not a pointer, so it is looked up again and may be
  // null.
  Cpu* cpu = world_->cpu(w.cpu);
  if (ok) ok = cpu && cpu->writeObject(w.selector, w.offset, bytes.data(), bytes.size()) == Access::Ok;
  // The follow-up steps run only after a successful write, and before status() is asked for the
  // acknowledgement.
  if (ok) FlashControlWritten(*cpu, w.selector, w.offset, bytes.size());
  if (ok) executor_.settle(*cpu);
  std::string ack = ok ? "OK" : "ER";
  ack.push_back(static_cast<char>(status()));
  // Sent as ReplyPart::Data, so a fault can aim at the acknowledgement without touching the reply
  // to the command line.
  reply(w.word, ReplyPart::Data, std::move(ack));
}

// ----- commands -----

void Target::execute(Cpu& cpu, bool routed, const std::string& text) {
  // The wake-up: a line of blanks.
  if (std::all_of(text.begin(), text.end() - 1, [](char c) { return c == ' '; })) {
    // The CR is left out of the test, so an empty line counts as a wake-up too.
    reply("", ReplyPart::Command, text + "\r\n>");
    return;
  }
  Command cmd;
  cmd.text = text;
  // A word is exactly two characters followed by a blank or the CR; with anything else it stays
  // empty and the line ends up as unknown.
  if (text.size() >= 3 && (text[2] == ' ' || text[2] == '\r')) {
    cmd.word = text.substr(0, 2);
    // Cuts off the word and the CR: of the 14 characters of "RO 000020 0 4\r" the 11 of " 000020 0
    // 4" remain.
    cmd.args = splitBlanks(std::string_view(text).substr(2, text.size() - 3));
  }
  std::string answer;
  const bool flashWord = cmd.word == "WF" || cmd.word == "RF" || cmd.word == "EA" || cmd.word == "DF";
  // WO and WB are let through even when refused, because the host still sends their data; turned
  // away here, those data would be read as commands. finishWrite() answers them with "ER".
  if (refuses(cmd.word) && cmd.word != "WO" && cmd.word != "WB") {
    if (flashWord) {
      reply(cmd.word, ReplyPart::Command, text + flashMessage("\r\nRefused\r\n"));
      // The status byte is queued apart from the message, so it takes no part in faults and is not
      // counted as a reply.
      queue(std::string(1, static_cast<char>(status())), now());
      return;
    }
    answer = "\nER\r\n";
    answer.push_back(static_cast<char>(status()));
    reply(cmd.word, ReplyPart::Command, text + answer);
    return;
  }
  if (cmd.word == "RO") {
    answer = doRead(cpu, cmd);
  } else if (cmd.word == "RR") {
    answer = doReadPhysical(cpu, cmd);
  } else if (cmd.word == "WO" || cmd.word == "WB") {
    answer = doWrite(cpu, routed, cmd);
  } else if (cmd.word == "GL") {
    answer = doLength(cpu, cmd);
  } else if (cmd.word == "GP") {
    answer = doPerf(cpu, cmd);
  } else if (cmd.word == "RP" || cmd.word == "SP") {
    answer = doProcess(cpu, cmd);
  } else if (cmd.word == "CL") {
    answer = doCpuList(cpu, cmd);
  } else if (cmd.word == "RB") {
    answer = doBreakpoints(cpu, cmd);
  } else if (cmd.word == "GS") {
    answer = doStatus(cpu, cmd);
  } else if (cmd.word == "PL") {
    answer = ProcessListReply(cpu, status());
  } else if (cmd.word == "DO") {
    answer = DeleteObjectReply(cpu, cmd.args, status());
  } else if (cmd.word == "CP") {
    answer = CreateProcessReply(cpu, cmd.args, status());
  } else if (cmd.word == "KP") {
    answer = KillProcessReply(cpu, cmd.args, status());
  } else if (cmd.word == "CO") {
    answer = CreateObjectReply(cpu, cmd.args, status());
  } else if (cmd.word == "GC") {
    answer = FileListReply(cpu, status());
  } else if (cmd.word == "WF" || cmd.word == "RF" || cmd.word == "EA") {
    answer = flashMessage(FlashCommandReply(cpu, cmd.word, text, status()));
  } else if (cmd.word == "DF") {
    // The status byte comes once the sector work is done.
    reply(cmd.word, ReplyPart::Command, text + flashMessage(DeleteFileMessage(cpu, text)));
    // The byte is chosen now and held back; an event that comes up in the meantime does not change
    // it. Later replies wait behind it.
    queue(std::string(1, static_cast<char>(status())), now() + kDeleteTime);
    return;
  } else {
    reply("", ReplyPart::Command, text + "\r\nUnknown command\r\n>");
    return;
  }
  reply(cmd.word, ReplyPart::Command, text + answer);
}

bool Target::refuses(const std::string& word) const {
  // An empty word is never refused, so wake-ups and unknown commands keep their usual answers.
  return !word.empty() && std::find(refused_.begin(), refused_.end(), word) != refused_.end();
}

// The message between its CR LF frame, reversed when the variant asks for it;
// anything after the frame (a status byte) stays as it is.
std::string Target::flashMessage(std::string reply) const {
  // Example: "\r\nRefused\r\n" becomes "\r\ndesufeR\r\n". A reply without the full frame is
  // returned unchanged.
  if (!reversedMessages_ || reply.size() < 4 || reply.compare(0, 2, "\r\n") != 0) return reply;
  const size_t end = reply.find("\r\n", 2);
  if (end == std::string::npos) return reply;
  std::reverse(reply.begin() + 2, reply.begin() + static_cast<std::ptrdiff_t>(end));
  return reply;
}

// Evaluated while a reply is being built, so the byte shows the events pending then and not when
// the host reads it.
uint8_t Target::status() const { return world_->eventsPending() ? kEventMarker : kReadyStatus; }

std::string Target::doRead(Cpu& cpu, const Command& cmd) {
  std::string error = "\r\nError\r\n";
  error.push_back(static_cast<char>(status()));
  // Binary mode: "R" directly before the selector ("RO R000020 ..."); a
  // selector is hexadecimal, so it never starts with "R" itself.
  Command c = cmd;
  const bool binary = !c.args.empty() && c.args[0].size() > 1 && c.args[0][0] == 'R';
  if (binary) c.args[0].erase(0, 1);
  // Selector and offset are hexadecimal, the count is decimal: "000020 10 16" reads 16 bytes from
  // offset 16.
  uint64_t selector = 0, offset = 0;
  uint32_t count = 0;
  // The count is checked before the buffer is made, so a request cannot allocate more than
  // kMaxCount bytes.
  if (c.args.size() != 3 || !parseHex(c.args[0], 6, selector) ||
      !parseHex(c.args[1], 8, offset) || !parseDecimal(c.args[2], count) || count == 0 ||
      count > kMaxCount) {
    return error;
  }
  std::vector<uint8_t> data(count);
  const Access access = cpu.readObject(static_cast<uint32_t>(selector), offset, data.data(), count);
  NoteAccessError(cpu, static_cast<uint32_t>(selector), access, false);
  if (access != Access::Ok) return error;
  std::string out;
  if (binary) {
    // Binary data follow the '#' without a length or end mark; the host must know from its own
    // count where the status byte is.
    out = "\r\n#";
    out.append(data.begin(), data.end());
  } else {
    out = hexDump(cmd.word, data.data(), count);
  }
  out.push_back(static_cast<char>(status()));
  return out;
}

std::string Target::doReadPhysical(Cpu& cpu, const Command& cmd) {
  std::string error = "\r\nError\r\n";
  error.push_back(static_cast<char>(status()));
  uint64_t addr = 0;
  uint32_t count = 0;
  // An address may have up to 12 digits. There is no binary form here, so a leading "R" fails as a
  // non-digit.
  if (cmd.args.size() != 2 || !parseHex(cmd.args[0], 12, addr) || !parseDecimal(cmd.args[1], count) ||
      count == 0 || count > kMaxCount) {
    return error;
  }
  std::vector<uint8_t> data(count);
  if (!cpu.readPhysical(addr, data.data(), count)) return error;
  std::string out = hexDump(cmd.word, data.data(), count);
  out.push_back(static_cast<char>(status()));
  return out;
}

// First half of a write: answers the command line and arms write_; the bytes that follow go to
// dataByte(). A malformed line arms nothing, so whatever follows it is read as a command.
std::string Target::doWrite(Cpu& cpu, bool routed, const Command& cmd) {
  // Binary mode: "R" directly before the selector ("RO R000020 ..."); a
  // selector is hexadecimal, so it never starts with "R" itself.
  Command c = cmd;
  const bool binary = !c.args.empty() && c.args[0].size() > 1 && c.args[0][0] == 'R';
  if (binary) c.args[0].erase(0, 1);
  uint64_t selector = 0, offset = 0;
  uint32_t count = 0;
  std::string out = "\r\n";
  if (c.args.size() != 3 || !parseHex(c.args[0], 6, selector) ||
      !parseHex(c.args[1], 8, offset) || !parseDecimal(c.args[2], count) || count == 0 ||
      count > kMaxCount) {
    // Without a count there is no telling how much data would follow.
    out = "\r\nError\r\n";
    out.push_back(static_cast<char>(status()));
    return out;
  }
  PendingWrite w;
  w.cpu = cpu.number();
  w.routed = routed;
  w.binary = binary;
  w.word = cmd.word;
  w.selector = static_cast<uint32_t>(selector);
  w.offset = static_cast<uint32_t>(offset);
  w.count = count;
  // Access is checked ahead, but a denial does not show in this reply. The data are still taken,
  // and the "ER" comes in the acknowledgement.
  const Access access = cpu.access(w.selector, offset, count, true);
  NoteAccessError(cpu, w.selector, access, true);
  w.accepted = access == Access::Ok;
  // A routed write repeats a header of 7 characters ('@', 2 and 4 digits) before its data. Text
  // data need 3 characters a byte, so 4 bytes make 12.
  w.headerNeeded = routed ? 7 : 0;
  w.payloadNeeded = binary ? count : size_t{3} * count;
  write_ = std::move(w);
  out.push_back(static_cast<char>(status()));
  return out;
}

std::string Target::doLength(Cpu& cpu, const Command& cmd) {
  uint64_t selector = 0;
  std::optional<uint64_t> length;
  if (cmd.args.size() == 1 && parseHex(cmd.args[0], 6, selector)) {
    length = cpu.objectLength(static_cast<uint32_t>(selector));
  }
  char field[32];
  if (length) {
    std::snprintf(field, sizeof field, "%12llu", static_cast<unsigned long long>(*length));
  } else {
    // Both outcomes fill 12 columns: "No object" has 9 characters and gets 3 blanks in front.
    std::snprintf(field, sizeof field, "%12s", "No object");
  }
  std::string out = "\n";
  out += field;
  out += "\r\n";
  out.push_back(static_cast<char>(status()));
  return out;
}

std::string Target::doPerf(Cpu& cpu, const Command&) {
  // The counters are sampled at the target's own clock, so a test clock decides what time they are
  // taken for.
  const auto counters = SamplePerfUnit(cpu, now());
  std::string out = "\n" + Hex(counters[0], 16) + " " + Hex(counters[1], 16) + "\r\n";
  out.push_back(static_cast<char>(status()));
  return out;
}

std::string Target::doProcess(Cpu& cpu, const Command& cmd) {
  uint64_t selector = 0;
  bool ok = cmd.args.size() == 1 && parseHex(cmd.args[0], 6, selector);
  if (ok) {
    // The state command comes first, and its failure keeps runProcess() or stopProcess() from
    // being called.
    ok = ProcessStateCommand(cpu, cmd.word == "RP", static_cast<uint32_t>(selector)) &&
         (cmd.word == "RP" ? cpu.runProcess(static_cast<uint32_t>(selector))
                           : cpu.stopProcess(static_cast<uint32_t>(selector)));
  }
  // Only a successful RP settles the executor, and it does so before the status byte is chosen.
  if (ok && cmd.word == "RP") executor_.settle(cpu);
  std::string out = ok ? "\nOK\r\n" : "\nER\r\n";
  out.push_back(static_cast<char>(status()));
  return out;
}

std::string Target::doCpuList(Cpu& cpu, const Command&) {
  std::vector<uint8_t> others;
  for (uint8_t n : world_->cpuNumbers()) {
    if (n != cpu.number()) others.push_back(n);
  }
  // The field counts 4 per CPU, while the last entry has no line feed. With two others it says 8,
  // and "NN\r\nNN\r" plus the status byte are 8 bytes. With none it is 0 and the status byte
  // follows directly.
  std::string out = "\n" + Hex(others.size() * 4, 16) + "\r\n";
  for (size_t i = 0; i < others.size(); ++i) {
    out += Hex(others[i], 2);
    out += i + 1 < others.size() ? "\r\n" : "\r";
  }
  out.push_back(static_cast<char>(status()));
  return out;
}

std::string Target::doBreakpoints(Cpu& cpu, const Command&) {
  auto events = cpu.takeBreakpointEvents();
  // This field is the number of events, unlike the one in CL, which grows by 4 per entry.
  std::string out = "\n" + Hex(events.size(), 16) + "\r\n";
  for (const BreakpointEvent& e : events) out += Hex(e.offset, 8) + Hex(e.pso, 8) + "\r\n";
  out.push_back(static_cast<char>(status()));
  return out;
}

// ----- output -----

bool Target::applies(const Fault& f, const std::string& word, ReplyPart part, const std::string& bytes) const {
  // A fault applies only where it can have an effect. One that cannot is neither spent nor counted
  // down, and waits for a later reply.
  if (!matches(f, word, part)) return false;
  switch (f.kind) {
    case FaultKind::Refuse: return part != ReplyPart::Data && isRead(word);
    case FaultKind::Garble: return garbledByte(f.garble, word, part, bytes) != std::string::npos;
    default: return true;
  }
}

// Picks the faults for this reply, changes the bytes and queues what is left. The picking must
// come first, because the tests in applies() look at the unchanged reply.
void Target::reply(const std::string& word, ReplyPart part, std::string bytes) {
  std::vector<Fault> apply;
  if (recurring_ && recurringEvery_ > 0 && applies(*recurring_, word, part, bytes)) {
    // Only replies the fault applies to are counted: with every = 3 it strikes the 3rd, 6th and
    // 9th of them.
    if (++recurringCount_ % recurringEvery_ == 0) apply.push_back(*recurring_);
  }
  // The one-shot faults this reply is for: of each kind the earliest whose
  // count-down is over. Those still counting down let it pass and come one
  // step nearer (so none of them applies to it).
  std::vector<size_t> due;
  for (size_t i = 0; i < faults_.size(); ++i) {
    Fault& f = faults_[i];
    if (!applies(f, word, part, bytes)) continue;
    // With after = 2, two fitting replies pass and the third is hit.
    if (f.after > 0) {
      --f.after;
      continue;
    }
    // Two pending faults of one kind are spent on two replies, not both on this one.
    const bool kindDue = std::any_of(due.begin(), due.end(), [&](size_t k) { return faults_[k].kind == f.kind; });
    if (!kindDue) due.push_back(i);
  }
  // Takes the due fault of `kind` (if any) out of the pending ones.
  auto take = [&](FaultKind kind) {
    for (auto it = due.begin(); it != due.end(); ++it) {
      if (faults_[*it].kind != kind) continue;
      const size_t index = *it;
      apply.push_back(std::move(faults_[index]));
      faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(index));
      due.erase(it);
      // Erasing moves later faults down by one, so the stored indexes must follow: with {0, 2, 3}
      // due, taking 0 leaves {1, 2}.
      for (size_t& k : due)
        if (k > index) --k;
      return;
    }
  };
  auto has = [&](FaultKind kind) {
    // Looks in `apply`, which also holds a recurring fault, so that kind acts just like a one-shot
    // one.
    return std::any_of(apply.begin(), apply.end(), [&](const Fault& f) { return f.kind == kind; });
  };
  auto hit = [&](FaultKind kind) {
    if (hits_.size() < kMaxFaultHits) hits_.push_back({kind, word});
  };
  // Goes first because nothing is sent after it: the other one-shot faults stay pending, and the
  // reply is not counted as sent.
  take(FaultKind::Unplug);
  if (has(FaultKind::Unplug)) {
    hit(FaultKind::Unplug);
    unplug();
    return;
  }
  // A dropped reply leaves the other faults for the next one.
  take(FaultKind::Drop);
  if (has(FaultKind::Drop)) {
    hit(FaultKind::Drop);
    return;
  }
  for (FaultKind kind : {FaultKind::Refuse, FaultKind::Garble, FaultKind::Truncate, FaultKind::Close,
                         FaultKind::Noise, FaultKind::Delay})
    take(kind);

  // What the reply becomes: refused first, then garbled, then cut.
  auto cut = [&](size_t keep) { return keep == kHalfReply ? bytes.size() / 2 : keep; };
  for (const Fault& f : apply) {
    if (f.kind != FaultKind::Refuse) continue;
    const size_t start = answerStart(part, bytes);
    if (start != std::string::npos) {
      // The echo stays and only the answer is replaced, which gives the same text as a failed RO.
      bytes.resize(start);
      bytes += "\r\nError\r\n";
      bytes.push_back(static_cast<char>(status()));
    }
  }
  for (const Fault& f : apply) {
    if (f.kind != FaultKind::Garble) continue;
    // Located again: a refusal before it may have changed the reply.
    const size_t at = garbledByte(f.garble, word, part, bytes);
    // Flipping this bit turns every digit of a dump into a non-digit: '3' (0x33) becomes 's'
    // (0x73) and 'A' (0x41) becomes 0x01.
    if (at != std::string::npos) bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  }
  Clock::time_point ready = now();
  std::string noise;
  bool close = false;
  for (const Fault& f : apply) {
    hit(f.kind);
    switch (f.kind) {
      case FaultKind::Truncate:
        // The test keeps resize() from lengthening a reply that is shorter than `keep`.
        if (cut(f.keep) < bytes.size()) bytes.resize(cut(f.keep));
        break;
      case FaultKind::Close:
        if (cut(f.keep) < bytes.size()) bytes.resize(cut(f.keep));
        close = true;
        break;
      case FaultKind::Noise:
        noise += f.bytes;
        break;
      case FaultKind::Delay:
        // Delays do not add up; of 200 ms and 500 ms the longer one counts.
        ready = std::max(ready, now() + f.delay);
        break;
      case FaultKind::Refuse:
      case FaultKind::Garble:
      case FaultKind::Drop:
      case FaultKind::Unplug:
        break;
    }
  }
  ++repliesSent_;
  // Noise goes in front of the echo and after the cutting, so a Truncate never shortens it.
  queue(noise + bytes, ready);
  if (close) {
    // Set only after queue(), which takes nothing once the link is closing. The check that follows
    // covers a reply cut to nothing, where no read would come to finish the close.
    closing_ = true;
    closeWhenDrained();
  }
}

void Target::closeWhenDrained() {
  // The host can still fetch what was queued before the close; the device goes away with the last
  // byte.
  if (closing_ && out_.empty()) unplug();
}

void Target::queue(std::string bytes, Clock::time_point ready) {
  // Nothing goes out after the target closed the link.
  if (!plugged_ || closing_) return;
  // queuedBytes_ never passes kMaxOutput, so the subtraction cannot wrap. What does not fit is cut
  // off the end.
  if (queuedBytes_ + bytes.size() > kMaxOutput) bytes.resize(kMaxOutput - queuedBytes_);
  if (bytes.empty()) return;
  // Bytes leave in order: nothing overtakes a held-back reply.
  if (!out_.empty()) ready = std::max(ready, out_.back().ready);
  queuedBytes_ += bytes.size();
  out_.push_back({ready, std::move(bytes)});
}

size_t Target::readable(Clock::time_point now) const {
  size_t n = 0;
  for (const Chunk& c : out_) {
    if (c.ready > now) break;
    n += c.bytes.size();
  }
  // headOffset_ bytes of the first chunk are already read: with chunks of 10 and 5 due and 4 read,
  // 11 remain. The min keeps the result from wrapping when no chunk is due.
  return n - std::min(n, headOffset_);
}

size_t Target::read(uint8_t* dst, size_t n, Clock::time_point now) {
  size_t done = 0;
  while (done < n && !out_.empty() && out_.front().ready <= now) {
    const std::string& b = out_.front().bytes;
    size_t take = std::min(n - done, b.size() - headOffset_);
    std::copy_n(b.data() + headOffset_, take, dst + done);
    done += take;
    headOffset_ += take;
    queuedBytes_ -= take;
    // A chunk leaves the queue only when used up; until then headOffset_ marks where the next read
    // goes on.
    if (headOffset_ == b.size()) {
      out_.pop_front();
      headOffset_ = 0;
    }
  }
  closeWhenDrained();
  return done;
}

std::optional<Clock::time_point> Target::nextReady(Clock::time_point now) const {
  // Chunks already due are skipped, so an empty result means nothing is being held back, not that
  // nothing is readable.
  for (const Chunk& c : out_) {
    if (c.ready > now) return c.ready;
  }
  return std::nullopt;
}

std::string Target::takeAll() {
  std::string all;
  // Ignores the ready times: held-back bytes are taken as well.
  for (const Chunk& c : out_) all += c.bytes;
  all.erase(0, headOffset_);
  out_.clear();
  headOffset_ = 0;
  queuedBytes_ = 0;
  closeWhenDrained();
  return all;
}

// Goes round reply(), so no fault touches it and it is not counted, but it still lines up behind
// held-back output.
void Target::sendUnsolicited(std::string_view bytes) { queue(std::string(bytes), now()); }

// ----- link and faults -----

void Target::resetLink() {
  // Drops a half-typed line, a pending write and all unread output. Faults, records and
  // generation_ stay, so an open channel goes on working unless the target was closing.
  line_.clear();
  lineCut_ = false;
  write_.reset();
  out_.clear();
  headOffset_ = 0;
  queuedBytes_ = 0;
  // A link the target has closed stays closed: with nothing left to send the
  // device is gone.
  if (closing_) {
    closing_ = false;
    plugged_ = false;
  }
}

void Target::unplug() {
  closing_ = false;
  resetLink();
  plugged_ = false;
}

void Target::replug() {
  // On a plugged target nothing happens; raising generation_ would kill the channels that are
  // open.
  if (plugged_) return;
  resetLink();
  plugged_ = true;
  // The new number is what keeps a channel opened before the unplug dead, although the target is
  // plugged again.
  ++generation_;
}

// Appended at the end, which makes the earliest fault of a kind the first to be used.
void Target::injectFault(Fault fault) { faults_.push_back(std::move(fault)); }

void Target::injectNoise(std::string bytes, std::string word) {
  Fault f;
  f.kind = FaultKind::Noise;
  f.bytes = std::move(bytes);
  f.word = std::move(word);
  injectFault(std::move(f));
}

void Target::truncateNextReply(size_t keep, std::string word, unsigned after) {
  Fault f;
  f.kind = FaultKind::Truncate;
  f.keep = keep;
  f.word = std::move(word);
  f.after = after;
  injectFault(std::move(f));
}

void Target::dropNextReply(std::string word) {
  Fault f;
  f.kind = FaultKind::Drop;
  f.word = std::move(word);
  injectFault(std::move(f));
}

void Target::delayNextReply(std::chrono::milliseconds delay, std::string word) {
  Fault f;
  f.kind = FaultKind::Delay;
  f.delay = delay;
  f.word = std::move(word);
  injectFault(std::move(f));
}

void Target::setRecurringFault(Fault fault, unsigned every) {
  recurringEvery_ = every;
  // Counting starts anew, so the first strike comes at the `every`-th fitting reply from now. With
  // 0 the fault passed in is ignored.
  recurringCount_ = 0;
  if (every == 0) {
    recurring_.reset();
  } else {
    recurring_ = std::move(fault);
  }
}

void Target::clearFaults() {
  faults_.clear();
  // The list of past hits goes too. Output already queued keeps its changes and delays, and a
  // close under way continues.
  hits_.clear();
  recurring_.reset();
  recurringEvery_ = 0;
  recurringCount_ = 0;
}

void Target::clearRecord() {
  record_.clear();
  lines_.clear();
  // Must be reset with the list; otherwise note() would go on turning entries away as if the
  // record were full.
  lineBytes_ = 0;
}

}  // namespace tv::sim
