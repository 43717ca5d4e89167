// Any file given to `tessvane-cli autorun set`: it is refused with a usage
// error or read into rows, and rows that were read must come back unchanged
// from the block they are programmed as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli/autorun_tsv.h"
#include "cli/command.h"
#include "ops/autorun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<tv::AutorunRow> rows;
  try {
    rows = tv::cli::ParseAutorunTsv(in, "input");
  } catch (const tv::cli::UsageError& e) {
    if (e.message.empty()) std::abort();
    return 0;
  }
  if (rows.size() > tv::kAutorunMaxRows) std::abort();
  const tv::AutorunImage image = tv::BuildAutorunImage(rows);
  if (!image.droppedRows.empty() || image.bytes.size() != tv::kAutorunBlockSize) std::abort();
  if (tv::DecodeAutorunBlock(image.bytes) != rows) std::abort();
  return 0;
}
