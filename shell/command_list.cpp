#include "shell/command_list.h"

#include <cstdint>

#include "link/text_parse.h"

namespace tv {

namespace {

constexpr std::array<std::string_view, kCommandItemCount> kItems = {
    "0 Settings",
    "1 Pre-defined selectors...",
    "2 Instruction sets...",
    "3 Use USB device...",
    "4 Use PCIe device...",
    "5 Binary data transfer mode",
    "6 Refresh interval",
    "7 Autorefresh",
    "8 Data block size",
    "0 Objects",
    "9 Load object from file",
    "10 Save object to file",
    "11 Save memory block to file",
    "12 Save object to the FLASH",
    "13 View object",
    "14 View as PSO",
    "15 Delete object",
    "0 Processes",
    "16 Run process",
    "17 Create suspended",
    "18 Stop process",
    "19 Kill process",
    "20 Debug process",
    "21 Pass parameter to the process",
    "0 Flash control",
    "22 Erase entire flash",
    "23 Load file to the memory",
    "24 Delete file",
    "25 Autorun list",
    "0 Other commands",
    "26 Performance monitor",
    "27 Send command",
    "28 Refresh",
    "29 Exit",
};

constexpr int32_t kLargestEntry = 32768;
constexpr int32_t kOversizeEntry = 2048;

}  // namespace

const std::array<std::string_view, kCommandItemCount>& CommandItems() { return kItems; }

int CommandNumber(std::string_view item) {
  std::string line(item);
  std::string token;
  NextToken(line, token);
  int32_t n = 0;
  if (!ReadDecimal(token, n)) return 0;
  return n;
}

std::string CommandCaption(std::string_view item) {
  std::string line(item);
  std::string token;
  NextToken(line, token);
  if (!line.empty()) line.erase(0, 1);
  return line;
}

bool CommandAvailable(int number, const CommandContext& c) {
  if (number == CmdExit) return true;
  if (c.operationRunning) return false;
  if (number >= 1 && number <= 8) return true;
  if (number < 9 || number > 29) return false;

  const bool connected = c.connectionState == Connected;
  const bool selected = c.nodeSelected;
  const NodeKind kind = c.nodeKind;
  const bool gridObjectRow = c.gridShown && c.listed && c.listed->object;
  const bool processKind = selected && kind >= NodeProcess;
  const bool active = c.hasProcessNode && c.processState == ProcessState::Active;
  const bool created = active || (c.hasProcessNode && c.processState == ProcessState::Suspended);
  const bool ownedByProcess = kind == NodeProcess || kind == NodePso || kind == NodeOwnedObject;

  switch (number) {
    case CmdLoadObject:
    case CmdEraseFlash:
    case CmdAutorunList:
      return connected && selected;
    case CmdSaveObject:
    case CmdSaveObjectToFlash:
      return selected && (ownedByProcess || (kind == NodeDescriptorTable && gridObjectRow));
    case CmdSaveMemoryBlock:
      return selected;
    case CmdViewObject:
    case CmdViewAsPso:
      return selected && kind == NodeDescriptorTable && gridObjectRow && c.gridRow > 0;
    case CmdDeleteObject: {
      if (!selected) return false;
      if (kind == NodeOwnedObject) return true;
      if (kind != NodeDescriptorTable || !gridObjectRow) return false;
      return !(c.selectors && c.selectors->isProtected(c.listed->selector));
    }
    case CmdRunProcess:
    case CmdDebugProcess:
      return processKind && c.hasProcessNode && !active;
    case CmdCreateSuspended:
      return selected && kind == NodeProcess && c.nodeRef == 0;
    case CmdStopProcess:
      return processKind && active;
    case CmdKillProcess:
      return processKind && created;
    case CmdPassParameter:
      return processKind && !(kind == NodeProcess && c.nodeRef == 0);
    case CmdLoadFileToMemory:
    case CmdDeleteFile:
      return c.filesShown && c.fileSelected;
    case CmdPerformanceMonitor:
    case CmdSendCommand:
    case CmdRefresh:
      return connected;
    default:
      return false;
  }
}

CommandFlags EnabledCommands(const CommandContext& ctx) {
  CommandFlags flags{};
  for (int n = 0; n < kCommandNumbers; ++n) flags[static_cast<size_t>(n)] = CommandAvailable(n, ctx);
  return flags;
}

CommandLine DescribeCommand(std::string_view item, const CommandSettings& s, const CommandContext& ctx) {
  CommandLine line;
  line.number = CommandNumber(item);
  const std::string caption = CommandCaption(item);
  if (line.number > 29 || line.number < 0) {
    line.text = std::string(item);
    return line;
  }
  if (line.number == CmdHeader) {
    line.text = caption;
    line.header = true;
    return line;
  }
  if (line.number <= 8) {
    line.enabled = true;
    switch (line.number) {
      case CmdUseUsbDevice:
        line.text = s.deviceId.empty() ? std::string("Use USB device...") : "Use USB device " + ShortDeviceName(s.deviceId);
        break;
      case CmdBinaryMode:
        line.text = std::string("Binary data transfer mode: ") + (s.binaryMode ? "YES" : "NO");
        break;
      case CmdRefreshInterval:
        line.text = "Refresh interval: " + std::to_string(s.refreshInterval) + "s.";
        break;
      case CmdAutorefresh:
        line.text = std::string("Autorefresh: ") + (s.autoRefresh ? "YES" : "NO");
        break;
      case CmdBlockSize:
        line.text = "Data block size: " + std::to_string(s.blockSize) + " bytes";
        break;
      default:
        line.text = caption;
        break;
    }
    return line;
  }
  line.text = caption;
  line.enabled = CommandAvailable(line.number, ctx);
  line.grey = !line.enabled;
  return line;
}

std::string ShortDeviceName(std::string_view deviceId) {
  // A snapshot served as the target: its file name, without the folders.
  constexpr std::string_view sim = "sim:";
  if (deviceId.substr(0, sim.size()) == sim && deviceId.size() > sim.size()) {
    const std::string_view path = deviceId.substr(sim.size());
    const size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A long name keeps its start and its end (the extension) around "...".
    constexpr size_t kLongest = 16, kHead = 6, kTail = 7;
    if (name.size() > kLongest)
      return std::string(sim) + std::string(name.substr(0, kHead)) + "..." + std::string(name.substr(name.size() - kTail));
    return std::string(sim) + std::string(name);
  }
  return std::string(deviceId);
}

int CommandToRun(std::string_view item, const CommandFlags& flags) { return CommandToRun(CommandNumber(item), flags); }

int CommandToRun(int n, const CommandFlags& flags) {
  if (n <= 0 || n >= kCommandNumbers) return 0;
  return flags[static_cast<size_t>(n)] ? n : 0;
}

std::string CommandCaptionOf(int number) {
  if (number <= 0) return {};
  for (std::string_view item : kItems)
    if (CommandNumber(item) == number) return CommandCaption(item);
  return {};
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
  return v >= 1 && v <= 60 ? v : current;
}

BlockSizeEntry BlockSizeFromEntry(std::string_view entry, int32_t current, bool binaryMode) {
  int32_t v = kDefaultBlockSize;
  if (!ReadDecimal(entry, v)) v = kDefaultBlockSize;
  if (v < 0) v = kDefaultBlockSize;
  if (v > kLargestEntry) v = kOversizeEntry;
  return ChooseBlockSize(v, current, binaryMode);
}

std::string RawCommandLine(std::string_view entry) {
  std::string line(entry);
  line += '\r';
  return line;
}

}  // namespace tv
