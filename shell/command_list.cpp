/*
 * Turns command numbers, current settings and typed entries into the texts and values the command
 * list works with. The functions hold no state: the caller passes in the current value and stores
 * what comes back. Both numeric entries go through ReadDecimal and then apply their own fallbacks.
 */
#include "shell/command_list.h"

#include <cstdint>


namespace tv {

namespace {

constexpr int32_t kLargestEntry = 32768;
constexpr int32_t kOversizeEntry = 2048;

}  // namespace

std::string LiveCommandText(int number, const std::string& caption, const CommandSettings& s) {
  // Commands 1, 2 and 4 have no case here and show their caption like the rest.
  switch (number) {
    case CmdUseUsbDevice:
      return s.deviceId.empty() ? std::string("Use USB device...") : "Use USB device " + ShortDeviceName(s.deviceId);
    case CmdBinaryMode:
      return std::string("Binary data transfer mode: ") + (s.binaryMode ? "YES" : "NO");
    case CmdRefreshInterval:
      return "Refresh interval: " + std::to_string(s.refreshInterval) + "s.";
    case CmdAutorefresh:
      return std::string("Autorefresh: ") + (s.autoRefresh ? "YES" : "NO");
    case CmdBlockSize:
      return "Data block size: " + std::to_string(s.blockSize) + " bytes";
    default:
      return caption;
  }
}

std::string ShortDeviceName(std::string_view deviceId) {
  // A snapshot served as the target: its file name, without the folders.
  constexpr std::string_view sim = "sim:";
  // A bare "sim:" has no path to shorten and is returned as it is.
  if (deviceId.substr(0, sim.size()) == sim && deviceId.size() > sim.size()) {
    const std::string_view path = deviceId.substr(sim.size());
    const size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A long name keeps its start and its end (the extension) around "...".
    constexpr size_t kLongest = 16, kHead = 6, kTail = 7;
    // "measurement01.tvs" has 17 characters and becomes "measur...t01.tvs", which is exactly 16.
    // Head and tail cannot overlap in a name this long.
    if (name.size() > kLongest)
      return std::string(sim) + std::string(name.substr(0, kHead)) + "..." + std::string(name.substr(name.size() - kTail));
    return std::string(sim) + std::string(name);
  }
  return std::string(deviceId);
}

int CommandToRun(int n, const CommandFlags& flags) {
  // The range test must precede the cast, which would turn a negative number into a huge index.
  if (n <= 0 || n >= kCommandNumbers) return 0;
  return flags[static_cast<size_t>(n)] ? n : 0;
}

bool ReadDecimal(std::string_view text, int32_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  int64_t v = 0;
  for (char ch : text) {
    v = v * 10 + (ch - '0');
    // Checked at each digit, so v cannot overflow however long the text is. The limit is 2^31 to
    // let -2147483648 through; the positive 2147483648 is refused below.
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t RefreshIntervalFromEntry(std::string_view entry, int32_t current) {
  int32_t v = 1;
  if (!ReadDecimal(entry, v)) v = 1;
  // With a current interval of 5, "61" leaves 5, while "x" gives 1.
  return v >= 1 && v <= 60 ? v : current;
}

BlockSizeEntry BlockSizeFromEntry(std::string_view entry, int32_t current, bool binaryMode) {
  int32_t v = kDefaultBlockSize;
  if (!ReadDecimal(entry, v)) v = kDefaultBlockSize;
  if (v < 0) v = kDefaultBlockSize;
  // "40000" gives 2048, but "99999999999" does not fit 32 bits, counts as unreadable and gives
  // 256.
  if (v > kLargestEntry) v = kOversizeEntry;
  return ChooseBlockSize(v, current, binaryMode);
}

std::string RawCommandLine(std::string_view entry) {
  std::string line(entry);
  // Nothing is trimmed, so an empty entry yields a lone CR.
  line += '\r';
  return line;
}

}  // namespace tv
