// Any instruction-set file: the compiled decoder must give what the line scan
// gives for every code position (or both must refuse the header), never read
// past the bytes it is given, and the file check must not crash and must
// find the header unreadable exactly when the compiler refuses it. The file is
// also read from disk the way the debugger loads it (DecodeInstruction with
// its cache), which must decode the same, and the code view's walk over the
// code bytes must stay within them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/instruction_decoder.h"
#include "debugger/instruction_set_file.h"
#include "debugger/isa_check.h"

namespace {

// The text as a file: a memory file opened by its path, so no disk is involved.
int scratchFile() {
  static const int fd = [] {
    const int f = ::memfd_create("tessvane-fuzz-isa", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

std::string scratchPath() { return "/proc/self/fd/" + std::to_string(scratchFile()); }

bool writeScratch(std::string_view text) {
  const int fd = scratchFile();
  return ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last 8 bytes are code to decode; the rest is the file.
  const size_t codeBytes = size < 8 ? size : 8;
  const std::string_view text(reinterpret_cast<const char*>(data), size - codeBytes);
  std::vector<std::string> split = tv::SplitInstructionSetText(text);
  const tv::IsaCheck check = tv::CheckInstructionSet(split);
  // The compiler refuses exactly the files whose header the check cannot
  // read; it takes the lines over, so they are copied only for a refusal.
  const bool refused = !check.parsed.empty && !check.parsed.defaultLength;
  std::optional<tv::CompiledInstructionSet> set;
  try {
    set = tv::CompiledInstructionSet::compile(refused ? std::vector<std::string>(split) : std::move(split));
  } catch (const tv::InstructionSetError&) {
  }
  if (set.has_value() == refused) std::abort();
  const std::vector<std::string>& lines = set ? set->lines() : split;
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
  const std::vector<uint8_t> code(data + size - codeBytes, data + size);
  if (set) {
    const tv::DecodedRows rows = set->empty() ? tv::DecodedRows{} : tv::DecodeRows(*set, code.data(), code.size(), 0);
    size_t held = 0;
    for (const tv::DecodedRow& r : rows.rows) held = r.offset + std::min<size_t>(r.length, code.size() - r.offset);
    if (held > code.size()) std::abort();
  }
  // The debugger's way in: the file from disk through the cache.
  if (!writeScratch(text)) return 0;
  tv::InstructionSetCache cache;
  const tv::InstructionSetList list{scratchPath()};
  try {
    const tv::DecodedInstruction d = tv::DecodeInstruction(cache, list, code.data(), code.size(), 0);
    if (!set || (!set->empty() && (!cache.loaded(0) || d != set->decode(code.data(), code.size())))) std::abort();
  } catch (const tv::InstructionSetError&) {
    if (set) std::abort();
  }
  return 0;
}
