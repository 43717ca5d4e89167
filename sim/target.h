// The protocol engine of the simulated processor system.
//
// A Target owns a World and plays the attached CPU's end of the serial link:
// it takes the bytes the host writes, in chunks of any size, and queues the
// reply bytes exactly as docs/protocol.md gives them. Each queued byte has
// the time from which it can be read, so a reply can be held back.
//
// The parser is a streaming state machine with bounded buffers: a CR always
// ends a command line, a line longer than kMaxLine is cut, and a pending write
// gives up when its data stop coming for longer than the data time-out.
//
// Commands answered: the wake-up line, RO, WO, WB, GL, GP, RP, SP, CL, and the
// raw memory read RR, breakpoint log RB, status GS, the process and storage
// commands CP, KP, CO, GC, WF, RF, DF, EA (see docs/sim.md); anything else is
// "Unknown command". "@NN" + 4 hex digits + command routes to CPU NN; a route
// to a CPU the world lacks gets no answer.
//
// Not thread-safe: one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/clock.h"
#include "sim/executor.h"
#include "sim/world.h"

namespace tv::sim {

using Clock = std::chrono::steady_clock;

inline constexpr uint8_t kReadyStatus = 0x9B;
inline constexpr uint8_t kEventMarker = 0xBB;

// Which part of an exchange a reply is: the answer to a command line, or the
// acknowledgement after the data of a WO/WB.
enum class ReplyPart { Any, Command, Data };

enum class FaultKind {
  Noise,     // `bytes` go out before the reply
  Truncate,  // only the first `keep` bytes of the reply go out
  Drop,      // the reply does not go out at all
  Delay,     // the reply becomes readable `delay` later
  Unplug,    // the device is unplugged instead of sending the reply
  // A read ("RO", "RR", "GL") is answered with its echo and "\r\nError\r\n"
  // and the status byte, as a free selector's read is, instead of its reply.
  Refuse,
  // One byte of the reply where the protocol fixes it is changed (`garble`
  // says which); the reply keeps its length.
  Garble,
  // The first `keep` bytes of the reply go out, then the target closes the
  // link for good: once the host has read what went out the device is gone
  // (as after an unplug), and nothing sent to it after the close is taken.
  Close,
};

// Where a Garble fault changes a reply: always a byte the protocol fixes, and
// always with its bit 6 (40h) flipped, as one bad bit on the line would. That
// makes a status byte neither 9Bh nor BBh, the "#" of a data marker a "c" and
// a hexadecimal digit a character that is no digit.
enum class GarbleAt {
  Data,    // the data's framing: the marker of a binary dump, a digit of a text dump; else the status byte
  Status,  // the status byte that ends the reply
  Marker,  // the "#" of the data marker "\r\n#" of a binary "RO"
  Digit,   // the first digit of the middle byte of a text dump ("RO", "RR")
};

// Truncate, Close: half the reply goes out (rounded down).
inline constexpr size_t kHalfReply = static_cast<size_t>(-1);

struct Fault {
  FaultKind kind = FaultKind::Noise;
  std::string bytes;                   // Noise
  size_t keep = 0;                     // Truncate, Close (or kHalfReply)
  std::chrono::milliseconds delay{0};  // Delay
  GarbleAt garble = GarbleAt::Data;    // Garble
  // Only replies to this command word ("RO", "GL", ...; "" = any reply). The
  // wake-up line and unknown commands have the word "".
  std::string word;
  ReplyPart part = ReplyPart::Any;
  // One-shot faults: this many matching replies go out untouched first. A
  // reply a fault cannot apply to (a Refuse to anything but a read, a Garble
  // to a reply without the byte it changes) does not match it.
  unsigned after = 0;
};

// A fault as it was applied: its kind and the command word of the reply.
struct FaultHit {
  FaultKind kind;
  std::string word;
};

// What the host sent, as the CPUs took it.
struct Received {
  enum class Kind { Line, Data } kind = Kind::Line;
  uint8_t cpu = 0;      // the CPU it went to (the attached CPU unless routed)
  bool routed = false;  // came with a routing header
  std::string raw;      // as on the wire, routing header included
  std::string text;     // without the routing header (a line ends in CR)
};

class Target {
 public:
  static constexpr size_t kMaxLine = 1024;                 // longer lines are cut
  static constexpr size_t kMaxOutput = 8u << 20;           // queued reply bytes beyond this are lost
  static constexpr size_t kMaxRecord = 32u << 20;          // recorded input bytes beyond this are not kept
  static constexpr uint32_t kMaxCount = 65535;             // byte count of one RO/RR/WO/WB

  explicit Target(std::unique_ptr<World> world);
  // A target over the built-in world `name` ("sim", "single"); null when unknown.
  static std::shared_ptr<Target> create(const std::string& worldName);
  // A built-in world by name, else the world of a snapshot file
  // (sim/world_snapshot.h); null with `error` set when neither works.
  static std::shared_ptr<Target> load(const std::string& worldOrFile, std::string* error,
                                      std::vector<std::string>* warnings = nullptr);

  World& world() { return *world_; }
  const World& world() const { return *world_; }

  // ----- host to target -----
  void receive(const uint8_t* data, size_t n);
  void receive(std::string_view bytes) { receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

  // ----- target to host -----
  // Bytes readable at `now`.
  size_t readable(Clock::time_point now) const;
  size_t readable() const { return readable(now()); }
  // Takes up to n bytes readable at `now`; returns how many.
  size_t read(uint8_t* dst, size_t n, Clock::time_point now);
  size_t read(uint8_t* dst, size_t n) { return read(dst, n, now()); }
  // When the next byte that is not readable yet becomes readable.
  std::optional<Clock::time_point> nextReady(Clock::time_point now) const;
  std::optional<Clock::time_point> nextReady() const { return nextReady(now()); }
  // Every queued byte, readable or held back.
  size_t queued() const { return queuedBytes_; }
  // Takes every queued byte, held back or not (for tests).
  std::string takeAll();

  // ----- the link -----
  // Unplugged: input is ignored, queued output is lost, channels over this
  // target are dead and cannot be opened. Replugging starts a new generation.
  void unplug();
  void replug();
  bool plugged() const { return plugged_; }
  // The target has closed the link (a Close fault) and is only letting its
  // last bytes go: input is ignored, and the device is unplugged as soon as
  // nothing is left to read.
  bool closing() const { return closing_; }
  uint64_t generation() const { return generation_; }
  // Forgets a half-received line or write and the queued output (a new client).
  void resetLink();
  // A write whose data stop for longer than this is given up (0 = never).
  void setDataTimeout(std::chrono::milliseconds t) { dataTimeout_ = t; }
  // The target's time: held-back replies, the data time-out, the delete
  // wait, the performance counters and the pace of the executed code run on
  // it, and so does the read time-out of every channel over the target. The
  // host's steady clock unless set; tests set a tv::VirtualClock, so that
  // time-outs and slow replies cost no wall time.
  void setClock(std::shared_ptr<tv::Clock> clock);
  // A clock that reads `now` from the function and never waits (tests that
  // move time by hand).
  void setClock(std::function<Clock::time_point()> now);
  tv::Clock& clock() const { return *clock_; }
  Clock::time_point now() const { return clock_->now(); }

  // ----- fault injection -----
  // One-shot: applies to the next reply that matches, then is gone. Several
  // faults of different kinds can apply to the same reply; of one kind only
  // the earliest that matches.
  void injectFault(Fault fault);
  void injectNoise(std::string bytes, std::string word = {});
  // `after`: this many matching replies go out whole first.
  void truncateNextReply(size_t keep, std::string word = {}, unsigned after = 0);
  void dropNextReply(std::string word = {});
  void delayNextReply(std::chrono::milliseconds delay, std::string word = {});
  // Applies `fault` to every `every`-th reply (its word and part filter which
  // replies count); every = 0 switches it off.
  void setRecurringFault(Fault fault, unsigned every);
  void clearFaults();
  size_t pendingFaults() const { return faults_.size(); }
  // The one-shot faults still to come, with what is left of their count-down:
  // one given a count-down longer than any run counts the replies it could
  // have applied to.
  const std::vector<Fault>& pendingFaultList() const { return faults_; }
  // Every fault applied since the last clearFaults(), in order (the first
  // kMaxFaultHits; a recurring fault adds one each time).
  static constexpr size_t kMaxFaultHits = 1024;
  const std::vector<FaultHit>& faultHits() const { return hits_; }
  // Output the target sends on its own, readable at once.
  void sendUnsolicited(std::string_view bytes);

  // ----- behaviour variants -----
  // A refusing target: a command whose word is listed ("WO", "WB", "DO",
  // "CP", "RP", "SP", "KP", "WF", "RF", "DF", "EA") is taken as usual but not
  // carried out. A write answers its data "ER"; DO and the process commands
  // answer "ER"; a flash command answers the message "Refused".
  void setRefusedWords(std::vector<std::string> words) { refused_ = std::move(words); }
  bool refuses(const std::string& word) const;
  // The messages of the flash commands come with their characters in reverse
  // order: a target whose wording the host cannot know beforehand.
  void setReversedMessages(bool on) { reversedMessages_ = on; }

  // ----- record of the input -----
  // Every byte received while plugged (up to kMaxRecord), and the lines and
  // write data the CPUs took.
  const std::string& receivedBytes() const { return record_; }
  const std::vector<Received>& received() const { return lines_; }
  void clearRecord();
  // Off: nothing more is recorded (a program serving the target has no use
  // for the record, which grows with every command the host sends).
  void setRecording(bool on) { recording_ = on; }

  // Replies queued so far (a dropped reply does not count).
  uint64_t repliesSent() const { return repliesSent_; }

  // The processes' instruction executor, run whenever the host sends bytes
  // (sim/executor.h); setRate() changes or stops the pace.
  Executor& executor() { return executor_; }

 private:
  struct Chunk {
    Clock::time_point ready;
    std::string bytes;
  };
  struct PendingWrite {
    uint8_t cpu = 0;
    bool routed = false;
    bool binary = false;
    std::string word;
    uint32_t selector = 0;
    uint32_t offset = 0;
    uint32_t count = 0;
    bool accepted = false;  // the command could be carried out
    // The data phase: the routing header first when routed, then the payload.
    size_t headerNeeded = 0;
    size_t payloadNeeded = 0;
    std::string header;
    std::string payload;
    std::string raw;
  };
  struct Command {
    std::string text;  // CR included
    std::string word;
    std::vector<std::string> args;
  };

  void takeByte(uint8_t b);
  void endLine();
  void dataByte(uint8_t b);
  void finishWrite(bool dataOk);
  void note(Received r);
  void execute(Cpu& cpu, bool routed, const std::string& text);
  uint8_t status() const;
  void reply(const std::string& word, ReplyPart part, std::string bytes);
  // Whether `f` can apply to this reply (its word and part, and for Refuse
  // and Garble the reply itself).
  bool applies(const Fault& f, const std::string& word, ReplyPart part, const std::string& bytes) const;
  void queue(std::string bytes, Clock::time_point ready);
  // Ends a Close: unplugs once nothing is left to read.
  void closeWhenDrained();

  // Command handlers: the reply after the echo; `cmd.text` is echoed by the caller.
  std::string doRead(Cpu& cpu, const Command& cmd);
  std::string doReadPhysical(Cpu& cpu, const Command& cmd);
  std::string doWrite(Cpu& cpu, bool routed, const Command& cmd);
  std::string doLength(Cpu& cpu, const Command& cmd);
  std::string doPerf(Cpu& cpu, const Command& cmd);
  std::string doProcess(Cpu& cpu, const Command& cmd);
  std::string doCpuList(Cpu& cpu, const Command& cmd);
  std::string doBreakpoints(Cpu& cpu, const Command& cmd);
  std::string doStatus(Cpu& cpu, const Command& cmd);  // sim/target_system.cpp

  std::unique_ptr<World> world_;
  std::shared_ptr<tv::Clock> clock_;
  Executor executor_;

  // Parser.
  std::string line_;
  bool lineCut_ = false;
  std::optional<PendingWrite> write_;
  Clock::time_point lastInput_{};
  std::chrono::milliseconds dataTimeout_{1000};

  // Output.
  std::deque<Chunk> out_;
  size_t queuedBytes_ = 0;
  size_t headOffset_ = 0;  // bytes of out_.front() already taken

  // Link and faults.
  bool plugged_ = true;
  bool closing_ = false;
  uint64_t generation_ = 1;
  std::vector<Fault> faults_;
  std::vector<FaultHit> hits_;
  std::optional<Fault> recurring_;
  unsigned recurringEvery_ = 0;
  unsigned recurringCount_ = 0;
  uint64_t repliesSent_ = 0;

  // Behaviour variants.
  std::vector<std::string> refused_;
  bool reversedMessages_ = false;
  std::string flashMessage(std::string reply) const;

  // Record.
  std::string record_;
  std::vector<Received> lines_;
  size_t lineBytes_ = 0;
  bool recording_ = true;
};

}  // namespace tv::sim
