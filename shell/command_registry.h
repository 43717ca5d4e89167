// The commands of the main window as plain data. The window and each feature
// register theirs: the line in the command list (number, caption, group and
// the rule that enables it), and where the command also appears in the
// tree's and the table's popup menus (caption there, section and order, and
// the rule that enables the item there). The command list and the menus are
// drawn from what is registered; what a command does is the registering
// side's (host/view_host.h attaches it).
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_list.h"

namespace tv {

// The groups of the command list, in list order, each under its header.
enum class CommandGroup { Settings, Objects, Processes, FlashControl, Other };
// "Settings", "Objects", "Processes", "Flash control", "Other commands".
std::string_view CommandGroupCaption(CommandGroup group);

// Where a command is run from.
enum class CommandPlace { List, Tree, Table };

// When a command (or a menu item) is enabled, decided on the typed selection.
// A null rule: always.
using CommandRule = std::function<bool(const CommandContext&)>;

// An item of a popup menu. Items are ordered by section, then by order;
// a separator stands between sections.
struct MenuSlot {
  std::string caption;  // empty: the command's caption
  int section = 0;
  int order = 0;
  CommandRule rule;      // null: always enabled
  bool submenu = false;  // the item opens a submenu the registering side fills
};

// The sections of the tree's popup menu, top to bottom.
inline constexpr int kTreeMenuRefresh = 0;
inline constexpr int kTreeMenuObjects = 1;    // save, view, delete
inline constexpr int kTreeMenuProcesses = 2;  // run, stop, kill, debug, ...
inline constexpr int kTreeMenuSnapshots = 3;

struct CommandSpec {
  std::string id;  // unique among the registered commands ("stop-process")
  // The line in the command list: its number (1 to kCommandNumbers - 1; 0: no
  // line), caption, group and rule. Lines of a group are ordered by number.
  int number = 0;
  std::string caption;
  CommandGroup group = CommandGroup::Other;
  CommandRule rule;
  // The line may run while a long operation holds the link (Exit); every
  // other line is unavailable until the operation ends.
  bool whileOperation = false;
  // The command's items in the tree's and the table's popup menus.
  std::optional<MenuSlot> tree;
  std::optional<MenuSlot> table;

  // A command with a line in the list.
  static CommandSpec Line(std::string id, int number, std::string caption, CommandGroup group, CommandRule rule = {});
  // A command with menu items only (add them with inTree / inTable).
  static CommandSpec MenuItem(std::string id);
  // Its item in the tree's or the table's menu; an empty caption is the
  // line's caption.
  CommandSpec& inTree(int section, int order, CommandRule rule = {}, std::string caption = {});
  CommandSpec& inTable(int section, int order, CommandRule rule = {}, std::string caption = {});
  // Its menu items open a submenu.
  CommandSpec& asSubmenu();
  // The line runs while a long operation holds the link.
  CommandSpec& runsWhileOperation();

  // The slot at `place`; null for the list and for a menu it is not in.
  const MenuSlot* slot(CommandPlace place) const;
  // The caption at `place` (the list's caption where the slot gives none).
  std::string captionAt(CommandPlace place) const;
};

// A line of the list as drawn: a group header (number 0) or a command.
struct CommandItem {
  int number = 0;
  std::string caption;
  friend bool operator==(const CommandItem&, const CommandItem&) = default;
};
// As a log or a failed comparison shows it: 13 "View object".
std::ostream& operator<<(std::ostream& os, const CommandItem& item);

// An item of a popup menu as drawn.
struct MenuLine {
  bool separator = false;
  std::string id;  // the command's id
  std::string caption;
  bool enabled = false;
  bool submenu = false;
};

class CommandRegistry {
 public:
  // Adds a command. Refused (false, nothing added) when its id is empty or
  // taken, when it has neither a line nor a menu item, when its number is out
  // of range or taken, when a line has no caption, or when its caption is
  // taken in a menu it goes into.
  bool add(CommandSpec spec);

  const std::vector<CommandSpec>& specs() const { return specs_; }
  const CommandSpec* find(std::string_view id) const;
  const CommandSpec* findNumber(int number) const;

  // Whether the line of `number` may run now: a registered line whose rule
  // holds, and no long operation running unless the line allows it. Headers
  // and unknown numbers never.
  bool available(int number, const CommandContext& ctx) const;
  // Every number's flag, as drawing the whole list sets them.
  CommandFlags enabled(const CommandContext& ctx) const;
  // Whether the item of the command `id` in the menu at `place` is enabled.
  bool enabledAt(const CommandSpec& spec, CommandPlace place, const CommandContext& ctx) const;

  // The list: each group that has lines, its header then its lines by number.
  std::vector<CommandItem> items() const;
  // How a line is drawn now.
  CommandLine describe(const CommandItem& item, const CommandSettings& settings, const CommandContext& ctx) const;
  // The caption of the line of `number`; empty when none has it.
  std::string captionOf(int number) const;

  // The popup menu at `place` (Tree or Table) as it opens now.
  std::vector<MenuLine> menu(CommandPlace place, const CommandContext& ctx) const;

 private:
  std::vector<CommandSpec> specs_;
};

// The commands the window carries out itself: the settings commands 1 to 8,
// "Send command" (27), "Refresh" (28) and "Exit" (29).
std::vector<CommandSpec> HostCommands();

}  // namespace tv
