// The instruction executor of the simulated processor system: the processes
// of each CPU step through their code objects by the demonstration
// instruction sets (examples/x16.isa, examples/x32.isa). The context frame
// names the set: instruction-set number 0 is X16 mode, any other X32 mode.
//
// A process executes while its code object is in its CPU's run set ("RP"
// adds it, "SP" takes it out; Cpu::runningProcesses). Its registers, flags,
// IP and stack pointers live in the current context frame of its PSO, in
// simulated memory, and change there as the instructions say; the stack is
// the object the stack pointer of the current CPL names.
//
// - A breakpoint instruction (X16 2FF0h, X32 CCh) records a breakpoint event
//   (its code offset and the PSO) in the CPU's breakpoint log, so replies end
//   with the event marker, and holds the process at that IP until the code
//   bytes there change (the debugger writes the replaced code back).
// - HALT (X16 1FF0h, X32 C9h) stops the process.
// - An undefined instruction, a code offset past the code object or a stack
//   access outside the stack object stops the process and writes an error
//   log record (code 04h for the instruction, 09h "Object limit" for an
//   access), charged to the process's PSO.
//
// Timing: Target calls poll() whenever the host sends bytes. Each CPU then
// runs instructionsPerSecond instructions per second of host time since the
// last poll, shared among its running processes, but never more than
// maxPerPoll in one poll, so a target left alone for minutes costs no more
// than one bounded burst. A burst also stops after maxPollTime of host time
// (the rest of it is dropped), so a slow host (a sanitizer build, a loaded
// machine) never holds a reply back past the link's read time-out.
// ExecutionRate::runBeforeAcknowledge adds runs inside the exchanges that
// let a process go. See docs/sim.md.
//
// Decoded instructions are kept per code object (and mode), in blocks of 512
// code bytes with a copy of the bytes they were decoded from. A run reads the
// code it executes from the object as before, a window of up to 1 KiB at a
// time, and compares the window with that copy: a block whose bytes differ
// is decoded afresh. So whatever changed the code (a WO or WB, a breakpoint
// planted or taken out, a file loaded, a write through "Whole RAM", a moved
// segment) is seen by the next window read, as it is without the cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

enum class Op {
  Undefined,
  Ret, Halt, Bkpt, Nop,
  JmpReg, CallReg, Push, Pop,
  Mov, Add, Sub, Cmp, And, Or, Xor,
  MovImm, AddImm, SubImm, CmpImm,
  CallRel, Branch, BranchFar, Loop, Br,
};

// One line of a demonstration instruction set: the word matches when
// (word and mask) = value over `length` bytes; the first line that matches wins.
struct OpPattern {
  uint32_t mask, value;
  unsigned length;
  Op op;
  const char* mnemonic;  // as the instruction-set file names it
};

struct OpMatch {
  const OpPattern* pattern = nullptr;  // null: undefined
  uint32_t word = 0;
  Op op() const { return pattern ? pattern->op : Op::Undefined; }
};

// The instruction at `code` (of which `available` bytes exist), as the X16
// or X32 demonstration set reads it.
OpMatch MatchX16(const uint8_t* code, size_t available);
OpMatch MatchX32(const uint8_t* code, size_t available);

// Condition flags: bit numbers in a register's 4-byte AFR.
namespace afr {
inline constexpr unsigned ZF = 16, CF = 15, SF = 17, OF = 18, IF = 19, NF = 20, DF = 21;
}

// Code byte of the error log record for an undefined instruction (class 4).
inline constexpr uint8_t kInvalidInstructionError = 0x04;

struct ExecutionRate {
  uint64_t instructionsPerSecond = 1'000'000;  // per CPU; 0: processes do not run on their own
  uint64_t maxPerPoll = 200'000;               // per CPU
  std::chrono::microseconds maxPollTime{20'000};  // host time one poll may take
  // The execution model: false, processes run only as host time passes (at
  // the next poll); true, a write into a CPU's objects and "RP" also run
  // that CPU's processes (up to maxPerPoll instructions) before the
  // acknowledgement is sent, so a process let go reaches its next
  // breakpoint at once and the event marker comes back in that very
  // acknowledgement.
  bool runBeforeAcknowledge = false;
};

// The decoded instructions of one code object (sim/executor.cpp).
struct DecodedCode;

class Executor {
 public:
  using Clock = std::chrono::steady_clock;

  Executor();
  ~Executor();
  Executor(Executor&&) noexcept;
  Executor& operator=(Executor&&) noexcept;

  void setRate(ExecutionRate rate) { rate_ = rate; }
  const ExecutionRate& rate() const { return rate_; }

  // The cache of decoded instructions (on by default). Off, every
  // instruction is decoded from its bytes as it is fetched: the same
  // behaviour, slower; tests run programs both ways and compare.
  void setDecodeCache(bool on);
  bool decodeCache() const { return decodeCache_; }

  // Runs every CPU for the host time since the last poll (the first poll
  // only starts the clock).
  void poll(World& world, Clock::time_point now);
  // With runBeforeAcknowledge: runs the CPU's processes once after an
  // exchange that may have let one go (its acknowledgement follows).
  void settle(Cpu& cpu) {
    if (rate_.runBeforeAcknowledge) run(cpu, rate_.maxPerPoll);
  }
  // Runs up to n instructions on the CPU, shared among its running processes;
  // returns how many ran.
  uint64_t run(Cpu& cpu, uint64_t n);
  // Runs up to n instructions of the process started from `codeObject`.
  uint64_t runProcess(Cpu& cpu, uint32_t codeObject, uint64_t n);

  // Whether the process of this PSO waits at a breakpoint instruction.
  bool held(uint8_t cpu, uint32_t pso) const { return held_.count({cpu, pso}) != 0; }

 private:
  struct Hold {
    uint32_t ip = 0;
    std::vector<uint8_t> bytes;  // the breakpoint instruction as it stood
  };
  // By CPU number, code object selector and mode (X32).
  using CodeKey = std::tuple<uint8_t, uint32_t, bool>;

  ExecutionRate rate_;
  std::optional<Clock::time_point> last_;
  std::map<std::pair<uint8_t, uint32_t>, Hold> held_;
  bool decodeCache_ = true;
  std::map<CodeKey, std::unique_ptr<DecodedCode>> decoded_;
};

}  // namespace tv::sim
