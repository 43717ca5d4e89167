/*
 * Turns code bytes into instruction text, using a set that is compiled from its file on first use
 * and then kept by number. A single decode goes through the cache and gives an empty result when
 * there is no set, while the row decode takes a set already loaded and walks a whole buffer.
 */
#include "debugger/instruction_decoder.h"

#include <algorithm>
#include <string>

namespace tv {

std::shared_ptr<const CompiledInstructionSet> InstructionSetCache::load(const InstructionSetList& list,
                                                                        unsigned setNumber) {
  if (setNumber >= sets_.size())
    throw InstructionSetError("instruction set " + std::to_string(setNumber) + " does not exist: the list has " +
                              std::to_string(kMaxInstructionSets) + " positions (0 to " +
                              std::to_string(kMaxInstructionSets - 1) + ")");
  // A kept set is returned before the list is looked at, so a later change to the list does not
  // replace it.
  if (sets_[setNumber]) return sets_[setNumber];
  if (list.empty()) return nullptr;  // no files configured: nothing to decode with
  if (setNumber >= list.size())
    throw InstructionSetError("instruction set " + std::to_string(setNumber) +
                              " is not in the instruction-set list, which holds " + std::to_string(list.size()) +
                              (list.size() == 1 ? " file" : " files"));
  const std::string& path = list[setNumber];
  if (path.empty()) return nullptr;
  auto set = std::make_shared<const CompiledInstructionSet>(
      CompiledInstructionSet::compile(ReadInstructionSetLines(path), path));
  if (set->empty()) return nullptr;  // nothing loaded: the next decode tries again
  sets_[setNumber] = set;
  return set;
}

DecodedInstruction DecodeInstruction(InstructionSetCache& cache, const InstructionSetList& list, const uint8_t* bytes,
                                     size_t available, unsigned setNumber) {
  auto set = cache.load(list, setNumber);
  if (!set) return {};
  return set->decode(bytes, available);
}

DecodedRows DecodeRows(const CompiledInstructionSet& set, const uint8_t* bytes, size_t n, uint32_t base) {
  static const char hex[] = "0123456789ABCDEF";
  DecodedRows out;
  DecodedInstruction d;
  size_t pos = 0;
  while (pos < n) {
    const size_t left = n - pos;
    set.decode(bytes + pos, left, d);
    // A zero length would leave pos unchanged and loop forever; the rows decoded so far are still
    // returned.
    if (d.length == 0) {
      out.stalled = true;
      out.stallOffset = static_cast<uint32_t>(base + pos);
      break;
    }
    // A 4-byte instruction with 2 bytes left gives a row of length 4 that shows 2 bytes, sets
    // lastCut and ends the loop, since pos reaches n.
    const size_t held = std::min<size_t>(d.length, left);
    DecodedRow row;
    row.offset = static_cast<uint32_t>(base + pos);
    row.length = d.length;
    // Last byte first: 12 34 in memory is shown as 3412.
    for (size_t i = held; i-- > 0;) {
      row.code.push_back(hex[bytes[pos + i] >> 4]);
      row.code.push_back(hex[bytes[pos + i] & 15]);
    }
    row.text = d.text;
    out.rows.push_back(std::move(row));
    out.lastCut = d.length > left;
    pos += held;
  }
  return out;
}

}  // namespace tv
