// DecodeInstruction: the instruction at one code position, decoded by the
// instruction-set file at a position of the instruction-set list.
//
// InstructionSetCache holds, per list position, the file as it was first
// loaded. A position is loaded the first time a decode asks for it and then
// kept until the cache goes away; editing the list does not unload anything.
// A load that fails (the file cannot be read, or its header's SIZE is not a
// decimal number) leaves the position empty, so the next decode reads the
// file again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debugger/instruction_set_file.h"
#include "settings/instruction_sets.h"

namespace tv {

class InstructionSetCache {
 public:
  // The compiled file of position `setNumber`: loads it when the position is
  // still empty. Null when the list holds an empty path there or the file has
  // no lines, and when the list is empty. Throws InstructionSetError when the
  // number is 32 or more, or at or past the end of a non-empty list while the
  // position is empty, or when the load fails.
  std::shared_ptr<const CompiledInstructionSet> load(const InstructionSetList& list, unsigned setNumber);
  bool loaded(unsigned setNumber) const { return setNumber < sets_.size() && sets_[setNumber] != nullptr; }

 private:
  std::array<std::shared_ptr<const CompiledInstructionSet>, kMaxInstructionSets> sets_{};
};

// The instruction at `bytes` (of which `available` are held) in instruction
// set `setNumber`: text "" and length 0 when there is no file for it.
// Throws InstructionSetError as InstructionSetCache::load does.
DecodedInstruction DecodeInstruction(InstructionSetCache& cache, const InstructionSetList& list, const uint8_t* bytes,
                                     size_t available, unsigned setNumber);

// One instruction of a walk through a code buffer: its offset, its length,
// the bytes held of it as hexadecimal, last byte first (the instruction word
// as a number), and the decoded text.
struct DecodedRow {
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string code;
  std::string text;
};

struct DecodedRows {
  std::vector<DecodedRow> rows;
  // The walk stopped at `stallOffset` because an instruction there has length 0.
  bool stalled = false;
  uint32_t stallOffset = 0;
  // The last row's instruction is longer than the bytes left: it shows those.
  bool lastCut = false;
};

// Decodes `n` bytes from the first instruction to the last; `base` is the
// offset of bytes[0]. Never reads past bytes[n - 1] and never loops: a
// length of 0 ends the walk, a length beyond the bytes left ends it too.
DecodedRows DecodeRows(const CompiledInstructionSet& set, const uint8_t* bytes, size_t n, uint32_t base);

}  // namespace tv
