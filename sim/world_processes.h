// The processes of a simulated CPU: each one a code object (header, export
// and import tables, a chain of object records) and, once created, a PSO
// (header, export table, message queues and a context stack of frames in
// X16 and X32 modes, some with application-specific words), with the objects
// it owns in the descriptor table.
//
// The kernel keeps its process registry in physical memory at
// kProcessRegistryAddress (outside every object but "Whole RAM"): a 32-bit
// count, then 32-byte records of the code object selector (4 bytes) and the
// process name (28 bytes, zero-terminated). A process's PSO selector is the
// one its code object holds at offset 72; a PSO that is gone counts as none.
// The active processes are the PSO selectors in the "Process table" object,
// and the PLR table length in the system registers is their number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

inline constexpr uint64_t kProcessRegistryAddress = 0xF000;
inline constexpr size_t kProcessRecordSize = 32;
inline constexpr size_t kProcessNameMax = 27;
inline constexpr size_t kProcessRegistryCapacity = (4096 - 4) / kProcessRecordSize;

struct ProcessInfo {
  std::string name;
  uint32_t codeObject = 0;
  uint32_t pso = 0;  // 0: not created
  bool operator==(const ProcessInfo&) const = default;
};

// ----- the registry -----

// Adds a process (its name: word characters, at most 27). False when the
// registry is full, the name does not fit or the code object is not there.
bool RegisterProcess(Cpu& cpu, const std::string& name, uint32_t codeObject);
bool UnregisterProcess(Cpu& cpu, uint32_t codeObject);
// The processes in registry order, as "PL" reports them; records whose code
// object is gone are left out.
std::vector<ProcessInfo> Processes(const Cpu& cpu);

// ----- the active set -----

// The PSO selectors in the process table, as many as the PLR table length says.
std::vector<uint32_t> ActiveProcesses(const Cpu& cpu);
// Adds the PSO to the process table or takes it out, keeping the PLR table
// length equal to the number of entries. False when the table is full.
bool SetProcessActive(Cpu& cpu, uint32_t pso, bool active);

// ----- building processes -----

struct ExportSpec {
  std::string name;  // empty: an empty entry
  unsigned type = 1;  // 0 interrupt handler, 1 procedure, 2 system message, 3 regular message
  unsigned pl = 0;
  bool interrupts = false;
  bool switching = false;
  bool messages = false;
  bool fromCaller = false;
  uint8_t objectIndex = 0;    // the object record that holds it
  uint32_t entryOffset = 0;   // offset within that record's code
};

struct ImportSpec {
  std::string process;  // empty: an empty entry
  std::string entry;
};

struct ObjectRecordSpec {
  std::string name;
  uint32_t units = 3;  // the record's size in units of 32 bytes (at least 3)
};

struct FrameSpec {
  bool x32 = false;
  unsigned applicationWords = 0;
  uint32_t messageParameter = 0;
};

struct ProcessSpec {
  std::string name;
  uint16_t taskId = 0;
  unsigned cpl = 0;
  bool errors = true, interrupts = true, switching = true, messages = true;
  uint32_t maxMemoryUnits = 0x8000;
  uint32_t maxObjects = 64;
  uint32_t systemStack = 4096;
  uint32_t activationTimer = 62;  // units of 0.2 us
  uint16_t systemQueue = 16;
  uint16_t regularQueue = 32;
  std::vector<uint16_t> programStacks{128, 64, 0, 256};  // CPL 0..3, units of 32 bytes
  std::vector<ExportSpec> exports;
  std::vector<ImportSpec> imports;
  std::vector<ObjectRecordSpec> records;  // at least one
  // The context stack, first frame to current; none: no PSO (not created).
  std::vector<FrameSpec> frames;
  bool active = false;
  uint32_t stackBytes = 4096;                // the stack object the PSO's stack pointers name
  std::vector<uint64_t> dataObjects;         // further owned objects (pattern content), bytes
};

struct BuiltProcess {
  std::string name;
  uint32_t codeObject = 0;
  uint32_t pso = 0;
  std::vector<uint32_t> procedureObjects;  // one per object record
  std::vector<uint32_t> owned;             // every object the PSO owns, ascending
};

// Creates the processes: first every code object and PSO, then the owned
// objects, then the contents, and registers them. A process whose objects
// cannot be created is left out.
std::vector<BuiltProcess> AddProcesses(Cpu& cpu, const std::vector<ProcessSpec>& specs);

// Creates the PSO of an existing code object as "CP" does: the PSO built
// from `spec` (its frames, queues and stacks), the objects it owns, and the
// code object's PSO field. The PSO selector, or 0 when nothing was created.
uint32_t CreateProcessObjects(Cpu& cpu, uint32_t codeObject, const ProcessSpec& spec);

// The standard processes of a CPU (docs/sim.md): CPU 01 four, CPU 02 two,
// any other none.
std::vector<BuiltProcess> BuildStandardProcesses(Cpu& cpu);

// The size of a context frame's standard context (592 in X16, 976 in X32).
inline uint32_t StandardContextBytes(bool x32) { return x32 ? 976 : 592; }

// ----- deletion -----

// "DO": frees the object; a code object leaves the registry, a PSO leaves the
// process table and its code object's PSO field. False when there is no such
// object or it is a pre-defined system object.
bool DeleteObjectCommand(Cpu& cpu, uint32_t selector);

}  // namespace tv::sim
