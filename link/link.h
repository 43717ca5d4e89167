// The shared link state and the transfer primitives. Every exchange is
// synchronous: one write of the command line, one timed read of the reply whose
// length the command fixes. A reply that comes up short is a failed exchange;
// nothing is retried.
//
// Buffers: TxBuffer and RxBuffer hold 32768 bytes each and are never overrun.
// A primitive refuses (returns failure without sending) a count whose reply or
// data line would not fit; the block loops move at most MaxBlockSize() bytes
// per command, so a stored block size larger than the mode can carry is used
// as the largest block that fits.
//
// Event marker: when a complete reply ends in 0xBB the primitive calls the
// event hook as its very last step, after its own reply data have been taken
// out of RxBuffer, so anything the hook sends cannot disturb them. A marker seen
// while the hook runs is remembered and the hook runs once more afterwards,
// never nested inside itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/channel.h"
#include "link/cpu_route.h"
#include "link/link_fault.h"

namespace tv {

inline constexpr size_t kLinkBufferSize = 32768;
inline constexpr uint8_t EventMarker = 0xBB;
inline constexpr uint8_t ReadyStatus = 0x9B;
// The last byte of every reply: ready, or ready with events waiting.
inline bool IsStatusByte(uint8_t b) { return b == ReadyStatus || b == EventMarker; }

// One observed exchange step, for protocol traces.
struct TraceEvent {
  enum Kind { Sent, Received } kind;
  std::vector<uint8_t> bytes;
  size_t expected = 0;  // for Received: how many bytes were asked for
};

class Link {
 public:
  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Back to the state of a newly made link: the device closed and dropped,
  // every setting, hook, clock, mask and counter as the constructor leaves
  // them, both buffers zeroed. The buffers' storage is kept, so a loop that
  // runs many short sessions one after another does not allocate them anew.
  // No BusyLease may be held.
  void reset();

  // ----- shared link state -----
  std::unique_ptr<Channel> DeviceHandle;  // null when no device is open
  bool BinaryMode = false;
  int32_t BlockSize = 256;
  std::vector<uint8_t> TxBuffer;  // kLinkBufferSize bytes
  std::vector<uint8_t> RxBuffer;  // kLinkBufferSize bytes
  uint8_t WriteStatus = 0;
  uint8_t LocalCpu = 0;
  std::array<uint8_t, 256> CpuList{};
  // How many times more a read that changes nothing ("RO", "GL", "RR", "GP")
  // is sent when its reply did not come whole; the retry's reply is aligned on
  // its echo like any other. Writes and commands are never sent twice.
  int ReadRetries = 0;

  // LinkIdle: clear while an operation or a receiver drain has exchanges
  // under way, set when the last of them ends; clear at start-up until the
  // first drain. It changes only through BusyLease, so an operation cannot
  // forget to set it again on one of its paths, and a drain inside an
  // operation leaves it clear.
  bool LinkIdle() const { return idle_; }
  // How many leases are held now (0: nothing is under way).
  int busyDepth() const { return busyDepth_; }

  bool isOpen() const { return DeviceHandle && DeviceHandle->isOpen(); }

  // ----- what went wrong -----
  // The fault of the most recent exchange that failed (a later exchange that
  // succeeds leaves it standing; clearLastFailure() forgets it, as a front
  // end does before each operation it runs).
  const LinkFailure& lastFailure() const { return lastFailure_; }
  void clearLastFailure() { lastFailure_ = LinkFailure{}; }
  // The fault of the latest exchange or primitive alone: None when it was
  // answered (GetObjectLength's 0 for a selector the target holds no object
  // under is an answer; its 0 after a fault is not).
  LinkFault lastExchangeFault() const { return exchangeFault_; }
  // Records a fault found above the framing (a reply whose fields are not
  // what the command's answer holds), in the same vocabulary.
  void noteFailure(LinkFault fault, std::string command, std::string detail);
  // Once the peer has closed the connection or the device has gone away the
  // link is lost: nothing more is sent on it, every exchange fails at once
  // with ConnectionLost, until the device is closed and another opened.
  bool connectionLost() const { return lost_; }
  // "the connection to tcp:127.0.0.1:5555 was lost: the peer closed it or the
  // device went away".
  const std::string& lostReason() const { return lostReason_; }
  // Checks the device after a read came up short: a device that has gone
  // makes the link lost. True when it is lost.
  bool checkLost();
  // The time every wait of the link and of the operations runs on: the one
  // set here, else the open device's, else the host's steady clock.
  Clock& clock() const {
    if (clock_) return *clock_;
    return DeviceHandle ? DeviceHandle->clock() : SteadyClock();
  }
  // A clock for every wait from now on (null: the device's again). It must
  // outlive the link or be reset first.
  void setClock(Clock* clock) { clock_ = clock; }
  // Closes the device if one is open.
  void closeDevice();

  // The event hook (the breakpoint-log fetch). Until set, nothing runs; the
  // counter tells tests how often the marker was acted on.
  void setEventHook(std::function<void()> hook) { eventHook_ = std::move(hook); }
  uint64_t eventHookCalls() const { return eventHookCalls_; }
  // Called by anything that finds the marker in data it has finished with.
  void signalEvent();

  // Protocol trace: every write and read, as they happen.
  void setTrace(std::function<void(const TraceEvent&)> trace) { trace_ = std::move(trace); }
  // The next write shows `count` bytes from `offset` of the command text (the
  // routing header not counted) as '*' in the trace: for secrets.
  void maskNextSend(size_t offset, size_t count);
  // The next read shows `count` bytes from `offset` of what it got as '*'.
  void maskNextReceive(size_t offset, size_t count);

  // ----- limits -----
  // The largest block one RO/WO/WB can move in the given mode without its
  // reply or data line overrunning the buffers.
  static int32_t MaxBlockSize(bool binaryMode);
  int32_t MaxBlockSize() const { return MaxBlockSize(BinaryMode); }
  // The block the loops use: BlockSize capped to MaxBlockSize(); 0 when
  // BlockSize is not positive (the loops then move nothing).
  int32_t EffectiveBlockSize() const;

  // ----- framing -----
  // Sends C (ending in CR) behind the routing header of `prefix`; reads
  // `expected` bytes into RxBuffer. Returns the number of bytes read (a short
  // count is a failed exchange). A NUL is stored after the bytes read.
  // Every reply starts with the echo of C: bytes before it (line noise, a
  // message of the target, the late tail of an earlier reply) are dropped
  // and as many more are read; a reply without the echo counts as none (0).
  // The target's refusal ("\r\nError\r\n" and the status byte after the
  // echo) ends the exchange as soon as it is seen: it counts as none (0),
  // lastFailure() says Refused, and it is never sent again. Only a reply that
  // did not come in time is sent again (ReadRetries).
  size_t Exchange(const std::string& command, CpuRoute prefix, size_t expected);
  // Raw write of bytes (from TxBuffer); no reply is read.
  size_t WriteRaw(const void* data, size_t n);
  // Timed read into RxBuffer at `offset`; stores a NUL after the bytes read.
  size_t ReadRaw(size_t offset, size_t n);

  // ----- transfer primitives -----
  bool ReadObject(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix,
                  uint8_t* dest);
  bool WriteObject(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix,
                   const uint8_t* src);
  bool WriteBlock(uint32_t selector, uint32_t offset, uint16_t count, CpuRoute prefix,
                  const uint8_t* src);
  int32_t GetObjectLength(CpuRoute prefix, uint32_t selector);
  // Number of bytes read; `out` holds exactly those bytes. `objectLength`,
  // when given, receives the length the target reported. The buffer grows as
  // blocks arrive, so a garbled length costs no more memory than the data
  // that really came.
  int32_t ReadWholeObject(uint32_t selector, CpuRoute prefix, std::vector<uint8_t>& out,
                          int32_t* objectLength = nullptr);
  // The same with each block handed to `sink` as it comes, none of them kept:
  // the memory is one block whatever the object's length. A sink that
  // returns false stops the read there; the number returned counts the bytes
  // the sink took.
  int32_t ReadWholeObject(uint32_t selector, CpuRoute prefix,
                          const std::function<bool(const uint8_t* data, size_t n)>& sink,
                          int32_t* objectLength = nullptr);
  bool ReadObjectRange(uint32_t selector, uint32_t offset, uint32_t count, CpuRoute prefix,
                       std::vector<uint8_t>& out);
  bool GetPerfCounters(uint8_t dest[16], CpuRoute prefix);

  // Block loops: move `count` bytes from `offset` in blocks of
  // EffectiveBlockSize(), one command each, reporting progress. They return
  // the bytes moved before the first failure (count when all went well); a
  // block the target refused counts as a failure (lastWriteRefused()).
  uint64_t ReadBlocks(uint32_t selector, uint32_t offset, uint64_t count, CpuRoute prefix,
                      uint8_t* dest);
  uint64_t WriteBlocks(uint32_t selector, uint32_t offset, uint64_t count, CpuRoute prefix,
                       const uint8_t* src);
  // True when the data of the last WO/WB were answered "ER": the target took
  // them but refused the write (the primitive itself still returns true).
  bool lastWriteRefused() const { return lastWriteRefused_; }
  // Whether the complete reply in RxBuffer to a command of `commandLength`
  // bytes is the target's refusal: "\nER\r\n" after the echo (a command the
  // target carried out answers "\nOK\r\n" there).
  bool replyRefused(size_t commandLength) const;
  // The answer of a command carried out or not: "\nOK\r\n" or "\nER\r\n"
  // and the status byte right after the echo of a command of `commandLength`
  // bytes. Anything else is a garbled reply (noted in lastFailure(), as a
  // refusal is).
  enum class Answer { Ok, Refused, Garbled };
  Answer checkAnswer(const std::string& command);
  // "RP"/"SP": false when the reply did not come whole. Whether the target
  // refused the command is lastCommandRefused() (read before any later
  // exchange: the event fetch a marker starts reuses RxBuffer).
  bool RunProcess(uint32_t fullSelector);
  bool StopProcess(uint32_t fullSelector);
  // True when the last "RP"/"SP" was answered "ER".
  bool lastCommandRefused() const { return lastCommandRefused_; }

  // Progress for the block loops: called after each block with (done, total);
  // returning false stops the loop as a failed block would.
  void setProgress(std::function<bool(uint64_t, uint64_t)> progress) { progress_ = std::move(progress); }

 private:
  Link(std::vector<uint8_t> tx, std::vector<uint8_t> rx);
  Link& operator=(Link&&) = default;
  size_t exchangeOnce(const std::string& command, CpuRoute prefix, size_t expected);
  // Records a short read: NoReply, or ConnectionLost when the device has gone.
  void noteShort(const std::string& word, size_t got, size_t expected);
  // The reply to a block command checked: marker, data, status byte.
  bool checkReadReply(const std::string& word, size_t L, size_t n, bool binary, uint16_t count, uint8_t* dest);
  bool writeTransfer(const char* word, uint32_t selector, uint32_t offset, uint16_t count,
                     CpuRoute prefix, const uint8_t* src, bool setStatus);
  bool processCommand(const char* word, uint32_t fullSelector);
  bool reportProgress(uint64_t done, uint64_t total);

  Clock* clock_ = nullptr;
  std::function<void()> eventHook_;
  std::function<void(const TraceEvent&)> trace_;
  std::function<bool(uint64_t, uint64_t)> progress_;
  friend class BusyLease;

  uint64_t eventHookCalls_ = 0;
  int busyDepth_ = 0;
  bool idle_ = false;
  bool inEventHook_ = false;
  bool eventPending_ = false;
  bool lastWriteRefused_ = false;
  bool lastCommandRefused_ = false;
  bool lost_ = false;
  bool holdTrace_ = false;
  std::vector<uint8_t> heldTrace_;
  std::string lostReason_;
  LinkFailure lastFailure_;
  LinkFault exchangeFault_ = LinkFault::None;
  bool maskPending_ = false;
  size_t maskOffset_ = 0;
  size_t maskCount_ = 0;
  bool receiveMaskPending_ = false;
  size_t receiveMaskOffset_ = 0;
  size_t receiveMaskCount_ = 0;
};

struct Outcome;
// Gives a verdict the fault of the link behind it, in the one place each
// front end maps an outcome: an outcome that is not done and names as its
// step the command of the link's last failure takes that fault (a refusal
// makes it Refused) and says it in its reason. After the connection was lost
// every outcome that is not done is a ConnectionLost with the loss as its
// reason, whatever step it names: nothing more it would claim about the
// target (that an object is missing, a process unknown) can be known. A
// partial transfer keeps what it says of the bytes that moved.
void SettleLinkFault(Outcome& outcome, const Link& link);

// Holds the link busy for its lifetime: LinkIdle is clear while any lease
// is held and set when the outermost one ends. Leases nest, so an operation
// that runs another (or a receiver drain) stays busy to its end.
class BusyLease {
 public:
  explicit BusyLease(Link& link) : link_(&link) {
    ++link_->busyDepth_;
    link_->idle_ = false;
  }
  ~BusyLease() { release(); }
  BusyLease(BusyLease&& other) noexcept : link_(other.link_) { other.link_ = nullptr; }
  BusyLease& operator=(BusyLease&&) = delete;
  BusyLease(const BusyLease&) = delete;
  BusyLease& operator=(const BusyLease&) = delete;

  // Gives the lease back before the end of the scope.
  void release() {
    if (!link_) return;
    if (--link_->busyDepth_ == 0) link_->idle_ = true;
    link_ = nullptr;
  }

 private:
  Link* link_;
};

}  // namespace tv
