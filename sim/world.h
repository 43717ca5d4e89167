// The world of the simulated processor system: its CPUs, and per CPU the
// physical memory, the 128-byte system register block, the descriptor table
// and the objects it describes.
//
// Everything the host can see lives in physical memory as real bytes: the
// register block at kSystemRegisterAddress, the descriptor table where DTR
// points (it is also the "Descriptor table" object), the objects where their
// descriptor segments point. Object reads and writes walk the segments, so a
// write through the protocol is seen by every later read of the same bytes,
// through the object, through "Whole RAM" or through a physical read.
//
// Not thread-safe: one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/memory.h"
#include "sim/perf_unit.h"

namespace tv::sim {

// ----- the system register block -----

inline constexpr uint64_t kSystemRegisterAddress = 0x1FFFFFFFFF80ull;
inline constexpr size_t kSystemRegisterSize = 128;
using SystemRegisters = std::array<uint8_t, kSystemRegisterSize>;

namespace reg {
inline constexpr size_t DTR = 0x00;      // base (40 bits, units of 32 bytes), limit (24 bits)
inline constexpr size_t MPCR = 0x08;     // CPU number, unit status at +3, links at +4..+7
inline constexpr size_t CSR = 0x10;      // Task ID, flags, state
inline constexpr size_t CPSR = 0x14;     // current PSO selector
inline constexpr size_t PLR = 0x18;      // process table selector, flags, pointer, length
inline constexpr size_t TFMR = 0x20;     // total free memory, units of 32 bytes
inline constexpr size_t CFMR = 0x28;     // cached free memory, units of 32 bytes
inline constexpr size_t INTCR = 0x30;    // interrupt table selector, flags, length
inline constexpr size_t PTR = 0x40;      // timer base, timer current
inline constexpr size_t AVCNTR = 0x60;
inline constexpr size_t MINCNTR = 0x68;
inline constexpr size_t MAXCNTR = 0x6C;
inline constexpr size_t PMCSR = 0x70;
inline constexpr size_t PMPSR = 0x74;
inline constexpr size_t PMCR = 0x78;
}  // namespace reg

// ----- descriptors -----

inline constexpr size_t kDescriptorSize = 32;

enum class EntryType : uint8_t { Free = 0, FreeSegment = 1, Object = 2, Stream = 3 };

// Bits of the type and attributes byte (byte 7).
inline constexpr uint8_t kAttrRE = 0x10;
inline constexpr uint8_t kAttrWE = 0x20;
inline constexpr uint8_t kAttrNE = 0x40;
inline constexpr uint8_t TypeByte(EntryType type, uint8_t attributes, unsigned dpl) {
  return static_cast<uint8_t>(static_cast<uint8_t>(type) | ((dpl & 3u) << 2) | (attributes & 0xF0u));
}

// One 32-byte descriptor, decoded. Streams keep their pointer mask in bytes
// 8..10, the watchdog in byte 12 and the data width code in bits 6..7 of byte 15.
struct DescriptorEntry {
  uint64_t base = 0;  // 40 bits, units of 32 bytes
  uint16_t taskId = 0;
  uint8_t typeByte = 0;
  uint32_t lowerLink = 0;
  uint32_t upperLink = 0;
  uint32_t lowerLimit = 0;  // units of 32 bytes
  uint32_t upperLimit = 0;  // units of 32 bytes
  uint32_t owner = 0;
  uint32_t spare = 0;  // bytes 28..31

  EntryType type() const { return static_cast<EntryType>(typeByte & 3u); }
  // Streams.
  uint32_t pointerMask() const { return lowerLink & 0xFFFFFFu; }
  uint8_t watchdog() const { return static_cast<uint8_t>(upperLink & 0xFFu); }
  unsigned widthCode() const { return (upperLink >> 30) & 3u; }

  static DescriptorEntry decode(const uint8_t* bytes);  // 32 bytes
  void encode(uint8_t* bytes) const;                    // 32 bytes
  static DescriptorEntry stream(uint64_t base, uint32_t mask, uint8_t watchdog, unsigned widthCode,
                                uint8_t typeByte);
};

// ----- the built-in worlds -----

// The pre-defined system objects, at their default selectors.
namespace sel {
inline constexpr uint32_t KernelCode = 0x01;
inline constexpr uint32_t IoSpace = 0x02;
inline constexpr uint32_t SystemRegisters = 0x03;
inline constexpr uint32_t WholeRam = 0x04;
inline constexpr uint32_t KernelStack = 0x05;
inline constexpr uint32_t KernelPso = 0x08;
inline constexpr uint32_t InterruptTable = 0x09;
inline constexpr uint32_t ProcessTable = 0x0A;
inline constexpr uint32_t DescriptorTable = 0x0B;
inline constexpr uint32_t ServiceSelector = 0x0C;
inline constexpr uint32_t BreakpointLog = 0x0E;
inline constexpr uint32_t ErrorLog = 0x0F;
inline constexpr uint32_t FlashControl = 0x10;
inline constexpr uint32_t FlashData = 0x11;
inline constexpr uint32_t FlashWriteBuffer = 0x12;
// Objects of the built-in worlds for tests and demonstrations.
inline constexpr uint32_t Small = 0x20;        // 1 KiB, one segment
inline constexpr uint32_t ThreeSegment = 0x21;  // 96 KiB in segments 21, 22, 23 (32 KiB each)
inline constexpr uint32_t ReadOnly = 0x24;     // 256 bytes, RE only
inline constexpr uint32_t Stream = 0x25;       // stream over a 4 KiB ring
inline constexpr uint32_t Big4M = 0x26;        // 4 MiB, one segment
inline constexpr uint32_t Big16M = 0x28;       // 16 MiB in segments 28, 2A, 29, 2B (4 MiB each)
inline constexpr uint32_t FirstUser = 0x30;    // objects created later get selectors from here
}  // namespace sel

// The pattern seed of an object's initial content: PatternByte(ObjectSeed(cpu,
// selector), objectOffset) is its byte at objectOffset.
inline constexpr uint64_t ObjectSeed(uint8_t cpu, uint32_t selector) {
  return (uint64_t{cpu} << 24) | (selector & 0xFFFFFFu);
}

// ----- one CPU -----

struct BreakpointEvent {
  uint32_t offset = 0;  // code offset of the breakpoint
  uint32_t pso = 0;     // PSO selector of the process that executed it
  bool operator==(const BreakpointEvent&) const = default;
};

enum class Access { Ok, NoObject, OutOfRange, Denied };

struct ObjectRequest {
  uint64_t size = 0;  // bytes; rounded up to a multiple of 32
  uint8_t attributes = kAttrRE | kAttrWE;
  unsigned dpl = 0;
  uint16_t taskId = 0;
  uint32_t owner = 0;
  unsigned segments = 1;           // split into this many segments (fewer when too small)
  std::optional<uint64_t> seed;    // initial content: this pattern, else zeros
};

class Cpu {
 public:
  Cpu(uint8_t number, uint64_t ramBytes);

  uint8_t number() const { return number_; }
  uint64_t ramBytes() const { return ramBytes_; }
  PhysicalMemory& memory() { return memory_; }
  const PhysicalMemory& memory() const { return memory_; }
  bool readPhysical(uint64_t addr, uint8_t* dst, size_t n) const { return memory_.read(addr, dst, n); }
  bool writePhysical(uint64_t addr, const uint8_t* src, size_t n) { return memory_.write(addr, src, n); }

  // The register block, as it is in memory at kSystemRegisterAddress.
  SystemRegisters systemRegisters() const;
  void setSystemRegisters(const SystemRegisters& block);

  // The descriptor table where DTR points.
  uint64_t descriptorTableAddress() const;  // bytes
  uint32_t descriptorTableLimit() const;    // entries
  std::optional<DescriptorEntry> entry(uint32_t selector) const;  // nullopt past the limit
  bool setEntry(uint32_t selector, const DescriptorEntry& e);

  // Objects and streams, by the selector of any of their segments.
  std::optional<uint64_t> objectLength(uint32_t selector) const;  // nullopt: no object
  // Whether n bytes at offset could be read (write = false) or written.
  Access access(uint32_t selector, uint64_t offset, uint64_t n, bool write) const;
  Access readObject(uint32_t selector, uint64_t offset, uint8_t* dst, size_t n) const;
  Access writeObject(uint32_t selector, uint64_t offset, const uint8_t* src, size_t n);
  // The selectors of an object's segments, first to last; empty when none.
  std::vector<uint32_t> segments(uint32_t selector) const;
  // Carves a new object out of the free segments; the selector of its first
  // segment, or nullopt (nothing changed) when entries or memory are short.
  std::optional<uint32_t> createObject(const ObjectRequest& request);
  // Turns every segment of the object into a free segment. The pre-defined
  // system objects cannot be freed.
  bool freeObject(uint32_t selector);
  // Recomputes TFMR and CFMR from the free segments.
  void updateFreeMemory();

  // Processes: only the set of running process selectors so far.
  bool runProcess(uint32_t selector);   // false when no object has this selector
  bool stopProcess(uint32_t selector);  // false when no object has this selector
  const std::set<uint32_t>& runningProcesses() const { return running_; }
  // Code objects that hold a program the executor runs (the demonstration
  // processes and what tests build); other processes run without executing
  // their bytes, which are no program of the instruction sets.
  void markProgram(uint32_t codeObject) { programs_.insert(codeObject); }
  bool isProgram(uint32_t codeObject) const { return programs_.count(codeObject) != 0; }

  // Breakpoint events waiting for the host.
  void addBreakpointEvent(const BreakpointEvent& e) { events_.push_back(e); }
  const std::vector<BreakpointEvent>& breakpointEvents() const { return events_; }
  std::vector<BreakpointEvent> takeBreakpointEvents();

  // The performance-monitor unit ("GP"; sim/perf_unit.h).
  PerfUnit& perfUnit() { return perfUnit_; }
  const PerfUnit& perfUnit() const { return perfUnit_; }

  // Instructions executed by this CPU's processes (sim/executor.h): a running
  // total, and a hook called after each run of a process with its code object,
  // its PSO and how many instructions it executed.
  using InstructionHook = std::function<void(uint32_t codeSel, uint32_t psoSel, uint64_t n)>;
  void setInstructionHook(InstructionHook hook) { instructionHook_ = std::move(hook); }
  void countInstructions(uint32_t codeSel, uint32_t psoSel, uint64_t n) {
    instructions_ += n;
    if (instructionHook_ && n) instructionHook_(codeSel, psoSel, n);
  }
  uint64_t instructionsExecuted() const { return instructions_; }

 private:
  // A run of object bytes that lies in one segment.
  struct Span {
    uint64_t physical = 0;  // address of its first byte
    uint64_t bytes = 0;
  };
  std::optional<uint32_t> headOf(uint32_t selector) const;
  Access locate(uint32_t selector, uint64_t offset, uint64_t n, bool write, std::vector<Span>& spans) const;

  uint8_t number_;
  uint64_t ramBytes_;
  PhysicalMemory memory_;
  std::set<uint32_t> running_;
  std::set<uint32_t> programs_;
  std::vector<BreakpointEvent> events_;
  PerfUnit perfUnit_;
  InstructionHook instructionHook_;
  uint64_t instructions_ = 0;
};

// ----- the world -----

class World {
 public:
  // A built-in world by name: "sim" (CPU 01 attached, 02 and 05 routed) or
  // "single" (CPU 01 alone). Null for any other name.
  static std::unique_ptr<World> make(const std::string& name);
  static std::vector<std::string> names();

  World(std::string name, uint8_t attachedCpu);
  // Adds a CPU with the standard system objects and test objects; false when
  // the number is 0 or taken.
  bool addCpu(uint8_t number);
  // Adds a CPU built elsewhere (a world loaded from a snapshot); false when
  // its number is 0 or taken.
  bool adoptCpu(std::unique_ptr<Cpu> cpu);

  const std::string& name() const { return name_; }
  uint8_t attachedCpu() const { return attached_; }
  // Every CPU number, the attached CPU first, then the others in ascending order.
  std::vector<uint8_t> cpuNumbers() const;
  Cpu* cpu(uint8_t number);
  const Cpu* cpu(uint8_t number) const;
  Cpu& attached() { return *cpu(attached_); }

  // True when any CPU holds breakpoint events for the host.
  bool eventsPending() const;

 private:
  std::string name_;
  uint8_t attached_;
  std::vector<std::unique_ptr<Cpu>> cpus_;
};

// Builds the standard content of a CPU: register block, descriptor table,
// the pre-defined system objects and the test objects (see docs/sim.md).
void BuildStandardCpu(Cpu& cpu);

}  // namespace tv::sim
