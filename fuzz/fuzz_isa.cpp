// Any instruction-set file: the compiled decoder must give what the line scan
// gives for every code position (or both must refuse the header), never read
// past the bytes it is given, and the file check must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "debugger/instruction_set_file.h"
#include "debugger/isa_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last 8 bytes are code to decode; the rest is the file.
  const size_t codeBytes = size < 8 ? size : 8;
  const std::string_view text(reinterpret_cast<const char*>(data), size - codeBytes);
  const auto lines = tv::SplitInstructionSetText(text);
  tv::CheckInstructionSet(lines);
  std::optional<tv::CompiledInstructionSet> set;
  try {
    set = tv::CompiledInstructionSet::compile(lines);
  } catch (const tv::InstructionSetError&) {
  }
  for (size_t available = 0; available <= codeBytes; ++available) {
    // A buffer of exactly `available` bytes, so a read past it shows under ASan.
    std::vector<uint8_t> code(data + size - codeBytes, data + size - codeBytes + available);
    try {
      const tv::DecodedInstruction ref = tv::LineScanDecode(lines, code.data(), available);
      if (!set || set->decode(code.data(), available) != ref) std::abort();
    } catch (const tv::InstructionSetError&) {
      if (set) std::abort();
    }
  }
  return 0;
}
