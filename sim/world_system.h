// The system state of a simulated CPU beyond its objects: the error log ring,
// the interrupt table with its handler processes, the core status report, and
// a descriptor table that can be grown to any size.
//
// Error log. The first 512 bytes of the "Error log" object are a ring of 64
// records (selector 4 bytes, PSO selector 3 bytes, code byte). The CPU writes
// each new record at its write position and advances it, wrapping from slot 63
// to slot 0 and overwriting what the host has not cleared yet. The write
// position lives in the object right after the ring (4 bytes at offset 512).
// Errors occur when the host's object reads and writes are refused (an invalid
// selector, an access past the object's limit, a write to a read-only object),
// and tests or demonstrations can record any error.
//
// Interrupt table. Entries of 8 bytes: the handler's PSO selector (3 bytes)
// and the index into its exported procedures table (3 bytes at byte 4). Two
// handler processes, "TimerService" and "LinkService", each with a code object
// (header, export records, object records) and a PSO whose export table holds
// the entries the interrupt table points at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tv::sim {

// ----- error log -----

inline constexpr size_t kErrorLogSlots = 64;
inline constexpr uint64_t kErrorLogWriteIndexOffset = 512;

// Code bytes (detail × 8 + class).
namespace errcode {
inline constexpr uint8_t InvalidSelector = 0x01;
inline constexpr uint8_t ObjectLimit = 0x09;
inline constexpr uint8_t ReadWrite = 0x11;
inline constexpr uint8_t PlViolation = 0x21;
inline constexpr uint8_t InvalidPso = 0x3A;
inline constexpr uint8_t ContextStackOverflow = 0x42;
inline constexpr uint8_t ContextStackUnderflow = 0x0B;
}  // namespace errcode

struct SystemError {
  uint32_t selector = 0;
  uint32_t process = 0;  // PSO selector, 24 bits
  uint8_t code = 0;
  bool operator==(const SystemError&) const = default;
};

// Writes the record at the write position and advances it; the slot it went to.
unsigned RecordSystemError(Cpu& cpu, const SystemError& error);
unsigned ErrorLogWriteIndex(const Cpu& cpu);
// The record in a slot (all zero when empty).
SystemError ErrorLogSlot(const Cpu& cpu, unsigned slot);
// The error a refused object access of the host causes, charged to the
// current PSO (CPSR); nothing for Access::Ok.
void NoteAccessError(Cpu& cpu, uint32_t selector, Access access, bool write);

// ----- interrupt table and handler processes -----

struct ExportDef {
  std::string name;
  unsigned type = 0;        // 0 interrupt handler, 1 procedure, 2 system message, 3 regular message
  unsigned pl = 0;          // entry PL
  uint8_t enables = 0;      // bit 0 hardware interrupts, 1 process switching, 2 message processing
  bool fromRequester = false;
  uint32_t offset = 0;      // procedure offset within the code object
};

struct HandlerProcess {
  std::string name;
  uint32_t codeObject = 0;
  uint32_t pso = 0;
  std::vector<ExportDef> exports;
};

// PSO layout used here: the export table at this offset, 8 bytes per entry.
inline constexpr uint32_t kPsoExportTableOffset = 0x200;

// Sets interrupt `index` (false past the table's length).
bool SetInterruptEntry(Cpu& cpu, uint32_t index, uint32_t pso, uint32_t procedureIndex);

// ----- building -----

// The handler processes, the used interrupt entries and the first error log
// records of a CPU built by BuildStandardCpu; returns the handler processes.
std::vector<HandlerProcess> BuildSystemContent(Cpu& cpu);

// Moves the descriptor table to room carved from the end of the largest free
// segment and makes it `limit` entries long; entries past the old limit are
// free. False (nothing changed) when there is no room or limit is not larger.
bool GrowDescriptorTable(Cpu& cpu, uint32_t limit);

// ----- the status report -----

// The text of the "GS 0" reply between its echo and its status byte: several
// lines, each ended by CR LF, at most 500 bytes.
std::string CoreStatusReport(const World& world, const Cpu& cpu);

}  // namespace tv::sim
