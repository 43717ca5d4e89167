#include "ops/ops_common.h"

#include <algorithm>
#include <cctype>

#include "link/text_parse.h"

namespace tv {

HexEntryNote DescribeHexEntry(std::string_view entry, int digits) {
  const uint64_t mask = digits >= 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * digits)) - 1;
  const std::string value = Hex(HexToInt64(entry) & mask, digits);
  std::string_view t = entry;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  const bool clean = !t.empty() && t.size() <= static_cast<size_t>(digits) &&
                     std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (clean) return {true, "Sends " + value};
  return {false, "Not a hexadecimal number of up to " + std::to_string(digits) + " digits: sends " + value};
}

void RunPause(const Pause& pause, int milliseconds, Clock& clock) {
  if (pause) {
    pause(milliseconds);
  } else {
    clock.sleepMs(milliseconds);
  }
}

}  // namespace tv
