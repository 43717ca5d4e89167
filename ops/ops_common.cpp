/*
 * Helpers shared by the operations: a raw command exchange, the note that previews a hexadecimal
 * entry, and a pause that uses the caller's function or else the clock.
 */
#include "ops/ops_common.h"

#include <algorithm>
#include <cctype>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

std::string SendRawLine(Link& link, const std::string& text) {
  const std::string line = text + "\r";
  link.WriteRaw(line.data(), line.size());
  std::string got;
  for (;;) {
    const size_t n = link.ReadRaw(0, kLinkBufferSize - 1);
    // An empty read means the time-out passed with nothing new, which is the only sign that the
    // answer has ended.
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(link.RxBuffer.data()), n);
    if (got.size() > (16u << 20)) break;
  }
  return got;
}

HexEntryNote DescribeHexEntry(std::string_view entry, int digits) {
  // Shifting a 64-bit value by 64 is undefined, so 16 digits or more take the full mask; 6 digits
  // give FFFFFFh.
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
