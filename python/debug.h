// A debug session for Python: one process opened the way the window's
// "Debug process" does, its context and breakpoints, and close() putting the
// code of every breakpoint back.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "debugger/debug_control.h"
#include "debugger/instruction_decoder.h"
#include "python/target.h"
#include "settings/instruction_sets.h"

namespace tv::py {

// Decodes `data` (memory order, the first byte at `base`) with an
// instruction-set file as tessvane-cli decode does: dicts with offset,
// length, code and text. An instruction of length 0 stops the walk and
// raises Failed with the rows so far (.data); a file that cannot be read or
// compiled raises Failed.
pybind11::list decodeInstructions(const std::string& isa, const std::string& data, uint32_t base);

// tessvane-cli disasm: COUNT bytes of a code object from `offset`, decoded.
pybind11::list disassemble(Target& target, uint32_t selector, uint32_t offset, uint32_t count, const std::string& isa,
                           std::optional<int> cpu);

class DebugSessionHandle {
 public:
  // Opens the process whose code object is `selector`; raises when it cannot.
  DebugSessionHandle(Target& target, uint32_t selector, uint32_t parameter, std::optional<int> cpu,
                     std::optional<std::string> isa);
  ~DebugSessionHandle();

  // False once closed, and once the target is closed or its connection lost.
  bool isOpen() const { return open_ && target_.isOpen(); }
  uint32_t ip();
  uint32_t pso();
  bool x32();
  std::string caption();
  pybind11::list breakpoints();
  pybind11::dict registers();
  pybind11::list code();

  bool toggleBreakpoint(uint32_t offset);
  void run();
  uint32_t step();
  void runTo(uint32_t offset);
  std::optional<uint32_t> wait(int timeoutMs);
  void close();

 private:
  DebugSession& session();
  void requireOpen() const;

  Target& target_;
  int cpu_;
  InstructionSetList files_;
  InstructionSetCache cache_;
  std::unique_ptr<Debugger> dbg_;
  bool open_ = false;
};

}  // namespace tv::py
