// The command list of the main window, as plain data: its items, the numbers
// and captions read from them, the texts of the settings commands 1 to 8, the
// availability of commands 9 to 29, and the rules for the values the entry
// dialogs of commands 6, 8 and 27 take. The list box only draws what
// DescribeCommand() says and runs what CommandToRun() picks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/block_size.h"
#include "link/supervisor.h"
#include <optional>
#include <string_view>

#include "views/selection.h"
#include "views/tree_nodes.h"

#include "settings/selectors.h"

namespace tv {

// Command numbers run from 0 (group headers) to 29.
inline constexpr int kCommandNumbers = 30;
using CommandFlags = std::array<bool, kCommandNumbers>;

// The items, in list order. The text before the first blank is the command
// number; 0 marks a group header.
inline constexpr size_t kCommandItemCount = 34;
const std::array<std::string_view, kCommandItemCount>& CommandItems();

// The number of an item: its first token read as a decimal integer, 0 when the
// token is not one.
int CommandNumber(std::string_view item);
// The rest of the item after its number, without its first character (the blank).
std::string CommandCaption(std::string_view item);

// Commands with a fixed meaning.
enum CommandNumberValue : int {
  CmdHeader = 0,
  CmdSelectors = 1,
  CmdInstructionSets = 2,
  CmdUseUsbDevice = 3,
  CmdUsePcieDevice = 4,
  CmdBinaryMode = 5,
  CmdRefreshInterval = 6,
  CmdAutorefresh = 7,
  CmdBlockSize = 8,
  CmdLoadObject = 9,
  CmdSaveObject = 10,
  CmdSaveMemoryBlock = 11,
  CmdSaveObjectToFlash = 12,
  CmdViewObject = 13,
  CmdViewAsPso = 14,
  CmdDeleteObject = 15,
  CmdRunProcess = 16,
  CmdCreateSuspended = 17,
  CmdStopProcess = 18,
  CmdKillProcess = 19,
  CmdDebugProcess = 20,
  CmdPassParameter = 21,
  CmdEraseFlash = 22,
  CmdLoadFileToMemory = 23,
  CmdDeleteFile = 24,
  CmdAutorunList = 25,
  CmdPerformanceMonitor = 26,
  CmdSendCommand = 27,
  CmdRefresh = 28,
  CmdExit = 29,
};

// What the texts of commands 1 to 8 show.
struct CommandSettings {
  std::string deviceId;  // the device in use; empty when none is chosen
  bool binaryMode = false;
  int32_t refreshInterval = 1;  // seconds
  bool autoRefresh = false;
  int32_t blockSize = 256;  // bytes
};

// What availability of commands 9 to 29 depends on.
struct CommandContext {
  ConnectionStateValue connectionState = Disconnected;
  // The selected tree node.
  bool nodeSelected = false;
  NodeKind nodeKind = NodeCpu;
  uint32_t nodeRef = 0;
  // The nearest process node from the selected node upwards, and its state.
  bool hasProcessNode = false;
  ProcessState processState = ProcessState::None;
  // The data grid: shown or not, and its selected row.
  bool gridShown = false;
  int gridRow = -1;
  // The selected row of the descriptor table listing, when the grid shows it.
  std::optional<ListedObject> listed;
  // The flash file list.
  bool filesShown = false;
  bool fileSelected = false;
  // The pre-defined selectors, which are never offered for deletion; none
  // when null.
  const PredefinedSelectors* selectors = nullptr;
  // A long operation (a transfer) holds the link: no other command may start
  // until it ends, Exit excepted.
  bool operationRunning = false;
};

// The device as the command list names it: a snapshot served as the target
// ("sim:/tmp/a/b.tvs") by its file name ("sim:b.tvs"; a name of over 16
// characters as its first 6, "..." and its last 7), others as they are.
std::string ShortDeviceName(std::string_view deviceId);

// Whether command `number` may run now. Commands 1 to 8 and 29 always may
// (1 to 8 not while an operation runs),
// group headers (0) never; numbers outside 0..29 never.
bool CommandAvailable(int number, const CommandContext& ctx);

// Every command's flag, as drawing the whole list sets them.
CommandFlags EnabledCommands(const CommandContext& ctx);

// How one line of the list is drawn.
struct CommandLine {
  int number = 0;
  std::string text;
  bool header = false;   // bold and centred
  bool grey = false;     // unavailable: drawn in kUnavailableColor
  bool enabled = false;  // the line's flag: a double-click runs it
};

// Colour of unavailable lines, 0xRRGGBB.
inline constexpr uint32_t kUnavailableColor = 0xA4A0A0;

CommandLine DescribeCommand(std::string_view item, const CommandSettings& settings, const CommandContext& ctx);

// The command a double-click (or Enter) on `item` runs: its number, or 0 when
// nothing runs (a group header, or a command whose flag is false).
int CommandToRun(std::string_view item, const CommandFlags& flags);
// The same for the line of command `number`.
int CommandToRun(int number, const CommandFlags& flags);
// The caption of command `number` in the list; empty for a number no line has.
std::string CommandCaptionOf(int number);

// ----- entry dialogs -----

// A decimal integer as the entry fields take it: optional blanks around an
// optional sign and digits; false when the text is not one or does not fit
// 32 bits.
bool ReadDecimal(std::string_view text, int32_t& value);

// Command 6: the entry read as decimal (1 when unreadable); 1 to 60 becomes
// the new interval, any other value leaves `current`.
int32_t RefreshIntervalFromEntry(std::string_view entry, int32_t current);

// Command 8: the entry read as decimal (256 when unreadable); a negative value
// gives 256, a value above 32768 gives 2048. On top of that the link's block
// size rules apply (ChooseBlockSize): a size of 0 is refused and `current`
// stays, a size the link cannot carry becomes the largest it can carry.
BlockSizeEntry BlockSizeFromEntry(std::string_view entry, int32_t current, bool binaryMode);

// Command 27: the line written to the device, exactly as typed plus CR.
std::string RawCommandLine(std::string_view entry);

}  // namespace tv
