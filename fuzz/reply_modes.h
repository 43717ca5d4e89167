// The operations the reply fuzz target drives, shared with the corpus
// generator so that a captured reply stream is consumed by exactly the
// exchanges that produced it.
//
// Input: byte 0 picks the operation, byte 1 holds the flags (bit 0 binary
// mode, bit 1 a block size of 16 instead of 300, bit 2 routed to CPU 02, bits
// 3..7 a count c: reads and writes of 1 + 8c bytes), the rest is what the
// device sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "browser/code_object.h"
#include "browser/object_deletion.h"
#include "browser/process_list.h"
#include "debugger/breakpoint_log.h"
#include "debugger/code_view.h"
#include "link/link.h"
#include "link/message_log.h"
#include "link/read_memory.h"
#include "link/supervisor.h"
#include "ops/autorun.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "ops/process_control.h"
#include "settings/selectors.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/error_log.h"
#include "sysviews/interrupt_table.h"
#include "sysviews/status_views.h"
#include "sysviews/system_registers.h"
#include "views/view_session.h"

namespace fuzz {

enum ReplyOp : uint8_t {
  OpReadObject,          // RO, text or binary, with the realignment on noise
  OpReadWholeObject,     // GL then RO blocks
  OpWrite,               // WO and WB with their acknowledgements
  OpPerfCounters,        // GP
  OpObjectLength,        // GL
  OpRunStop,             // RP, SP
  OpSupervisor,          // the supervisor: system registers, CL, the receiver drain
  OpProcessList,         // PL, and the tree's build around it
  OpFlashFiles,          // GC, DF, WF, RF, EA
  OpBreakpointLog,       // RB of three CPUs
  OpCreateObject,        // CO, then WO blocks
  OpCoreStatus,          // GS
  OpReadMemory,          // RR
  OpSaveObject,          // RR down the segment chain, RO blocks
  OpAutorun,             // the autorun block through the flash controller
  OpSystemRegisters,     // the system registers view
  OpDescriptorTable,     // the descriptor table view
  OpInterruptTable,      // the interrupt table view
  OpErrorLog,            // the error log view and its clearing writes
  OpProcessView,         // the process list view
  OpCodeObject,          // the process description, export and import tables
  OpCodeLength,          // the debugger's walk over a code object's length
  OpProcessControl,      // run, kill and pass a parameter
  OpDeleteAndMemory,     // DO, and a memory block saved
  OpCount
};

inline const char* ReplyOpName(unsigned op) {
  static const char* const names[] = {
      "read_object", "read_whole", "write",        "perf_counters", "object_length", "run_stop",
      "supervisor",  "process_list", "flash_files", "breakpoint_log", "create_object", "core_status",
      "read_memory", "save_object", "autorun",     "system_registers", "descriptor_table", "interrupt_table",
      "error_log",   "process_view", "code_object", "code_length",   "process_control", "delete_memory"};
  static_assert(sizeof names / sizeof names[0] == OpCount);
  return op < OpCount ? names[op] : "?";
}

// A small host file for the object load (made once per process).
inline const std::string& LoadSourceFile() {
  static const std::string path = [] {
    char name[] = "/tmp/tessvane-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    const std::vector<uint8_t> bytes(40, 0x5A);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(LoadSourceFile().c_str()); });
    return std::string(name);
  }();
  return path;
}

// The bytes every destination buffer holds before a primitive writes to it.
inline constexpr uint8_t kUnwritten = 0x33;

// What the first primitive of an operation gave, for a fuzz target that
// checks it against the reply stream: its result and its destination.
//   read_object     ok: ReadObject's result; dest: its 512-byte buffer
//   read_whole      length: what GL said; dest: the bytes read
//   write           ok: WriteObject's result; refused: lastWriteRefused() after it
//   perf_counters   ok: GetPerfCounters' result; dest: its 512-byte buffer
//   object_length   length: GetObjectLength of selector 3
//   read_memory     ok: the reply came whole; bytes: taken from the dump; dest: the buffer
struct PrimitiveResult {
  bool ok = false;
  bool refused = false;
  int32_t length = 0;
  size_t bytes = 0;
  std::vector<uint8_t> dest;
};

// Runs operation `op` with `flags` over the link, whose channel gives the
// replies; `result`, when given, receives what its first primitive gave.
inline void RunReplyOp(tv::Link& link, uint8_t op, uint8_t flags, PrimitiveResult* result = nullptr) {
  PrimitiveResult ignored;
  PrimitiveResult& r = result ? *result : ignored;
  link.BinaryMode = flags & 1;
  link.BlockSize = (flags & 2) ? 16 : 300;
  const tv::CpuRoute prefix = (flags & 4) ? tv::CpuRoute::Routed(2) : tv::CpuRoute::Attached();
  const unsigned count = 1u + (flags >> 3) * 8u;  // 1 .. 249
  link.CpuList = {};
  link.CpuList[0] = 1;
  link.CpuList[1] = 2;
  link.CpuList[2] = 3;
  link.LocalCpu = 1;
  int nested = 0;
  link.setEventHook([&] {
    if (++nested <= 4) tv::FetchBreakpointRecords(link);
  });
  tv::PredefinedSelectors selectors;
  tv::ViewSession session(link, prefix);
  std::vector<uint8_t> buf(512, kUnwritten);
  const tv::Pause noPause = [](int) {};
  switch (op % OpCount) {
    case OpReadObject:
      r.ok = link.ReadObject(3, 0, static_cast<uint16_t>(count), prefix, buf.data());
      r.dest = buf;
      break;
    case OpReadWholeObject:
      link.ReadWholeObject(0x20, prefix, r.dest, &r.length);
      break;
    case OpWrite:
      r.ok = link.WriteObject(0x20, 0, static_cast<uint16_t>(count), prefix, buf.data());
      r.refused = link.lastWriteRefused();
      link.WriteBlock(0x20, 8, 4, prefix, buf.data());
      break;
    case OpPerfCounters:
      r.ok = link.GetPerfCounters(buf.data(), prefix);
      r.dest = buf;
      break;
    case OpObjectLength:
      r.length = link.GetObjectLength(prefix, 3);
      link.GetObjectLength(prefix, 0x7FF);
      break;
    case OpRunStop:
      link.RunProcess((flags & 4) ? 0x02000047 : 0x47);
      link.StopProcess((flags & 4) ? 0x02000047 : 0x47);
      break;
    case OpSupervisor: {
      tv::MessageLog log;
      tv::Supervisor sup(link, log);
      sup.ConnectionState = tv::TargetAnswered;
      for (int i = 0; i < 4; ++i) sup.tick();
      break;
    }
    case OpProcessList:
      tv::BuildProcessList(link, prefix, selectors);
      break;
    case OpFlashFiles:
      tv::RefreshFiles(link, prefix);
      tv::DeleteFlashFile(link, prefix, "name");
      tv::SaveObjectToFlash(link, prefix, "000020", "name", {}, noPause);
      tv::LoadFlashFile(link, prefix, "name", {}, noPause);
      tv::EraseEntireFlash(link, prefix, "1234", {}, noPause);
      break;
    case OpBreakpointLog:
      tv::FetchBreakpointRecords(link);
      break;
    case OpCreateObject:
      tv::LoadObjectFromFile(link, prefix, LoadSourceFile(), tv::ObjectProperties{});
      break;
    case OpCoreStatus:
      tv::CoreStatusView(session);
      break;
    case OpReadMemory: {
      const tv::MemoryRead m = tv::ReadMemory(link, tv::kSystemRegisterAddress, count < 128 ? count : 128, prefix, buf.data());
      r.ok = m.complete;
      r.bytes = m.bytes;
      r.dest = buf;
      break;
    }
    case OpSaveObject:
      // Object 21 has three segments out of order; 20 is one small segment.
      tv::SaveObjectToFile(link, prefix, (flags & 8) ? 0x21 : 0x20, "/dev/null");
      break;
    case OpAutorun:
      tv::ReadAutorunList(link, selectors);
      break;
    case OpSystemRegisters:
      tv::SystemRegistersView(session, 3, ".");
      break;
    case OpDescriptorTable:
      tv::BuildDescriptorTableView(session);
      break;
    case OpInterruptTable:
      tv::BuildInterruptTableView(session);
      break;
    case OpErrorLog:
      tv::BuildErrorLogView(session, 15, flags & 8);
      break;
    case OpProcessView:
      tv::ProcessListView(session, selectors);
      break;
    case OpCodeObject: {
      tv::LinkCodeSource source(link, 0x47, prefix);
      tv::ProcessDescriptionText(source, "Demo16 [active]");
      tv::ExportTableText(source);
      tv::ImportTableText(source);
      break;
    }
    case OpCodeLength:
      tv::WalkCodeLength(link, prefix, 0x47);
      break;
    case OpProcessControl:
      tv::RunProcessCommand(link, prefix, 0x47, flags & 8, 0x1234);
      tv::KillProcessCommand(link, prefix, 0x47, flags & 16);
      tv::PassProcessParameter(link, prefix, selectors, 0x47, 0xCAFE);
      break;
    case OpDeleteAndMemory:
      tv::DeleteObject(link, prefix, 0x21);
      tv::SaveMemoryBlock(link, prefix, 0x1000, static_cast<int64_t>(count) * 3, "/dev/null");
      break;
  }
}

}  // namespace fuzz
