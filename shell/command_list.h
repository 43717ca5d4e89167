// The command list of the main window, as plain data: the numbers of the
// window's own commands, what availability is decided on (CommandContext),
// the texts of the settings commands 1 to 8, and the rules for the values the
// entry dialogs of commands 6, 8 and 27 take. The lines themselves, their
// rules and the popup menus come from the commands the window and the
// features register (shell/command_registry.h).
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

// Command numbers run from 1 to kCommandNumbers - 1; 0 marks a group header.
inline constexpr int kCommandNumbers = 100;
using CommandFlags = std::array<bool, kCommandNumbers>;

// The commands the window carries out itself. The features number their own
// commands in their folders.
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

// What the availability of a command and of a menu item is decided on: the
// typed selection and the state of the link, never the texts on show.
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
  // The data area shows a feature's own widget (the memory grid).
  bool widgetShown = false;
  // A long operation (a transfer) holds the link: no other command may start
  // until it ends, Exit excepted.
  bool operationRunning = false;

  // ----- what the rules read -----
  bool connected() const { return connectionState == Connected; }
  // The selected node is of `kind`.
  bool nodeIs(NodeKind kind) const { return nodeSelected && nodeKind == kind; }
  // The selected node is a process or lies below one (its PSO, objects, tables).
  bool processBranch() const { return nodeSelected && nodeKind >= NodeProcess; }
  // The nearest process is active; created (active or suspended).
  bool processActive() const { return hasProcessNode && processState == ProcessState::Active; }
  bool processCreated() const {
    return processActive() || (hasProcessNode && processState == ProcessState::Suspended);
  }
  // A process that is not active, or a node below one: it can be run.
  bool processToRun() const { return processBranch() && hasProcessNode && !processActive(); }
  // The grid shows the listing of selectors with an object row selected.
  bool listedObjectSelected() const { return gridShown && listed && listed->object; }
  // That row's selector is one of the pre-defined ones, which are never deleted.
  bool listedProtected() const { return listed && selectors && selectors->isProtected(listed->selector); }
};

// The device as the command list names it: a snapshot served as the target
// ("sim:/tmp/a/b.tvs") by its file name ("sim:b.tvs"; a name of over 16
// characters as its first 6, "..." and its last 7), others as they are.
std::string ShortDeviceName(std::string_view deviceId);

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

// The text of the line of command `number` with caption `caption`: commands 1
// to 8 show their setting ("Binary data transfer mode: YES"), the others
// their caption.
std::string LiveCommandText(int number, const std::string& caption, const CommandSettings& settings);

// The command a double-click (or Enter) on the line of command `number` runs:
// its number, or 0 when nothing runs (a group header, a number out of range,
// or a command whose flag is false).
int CommandToRun(int number, const CommandFlags& flags);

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
