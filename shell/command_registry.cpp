/*
 * Holds the window's commands in one vector and answers lookups, enable checks and drawing data by
 * scanning it. A spec is built by a factory and chained setters, then handed to add, whose checks
 * the other methods rely on when they index by number or show a menu caption. The command list
 * goes by number and the popup menus by place, each with its own rule. Rules are called afresh on
 * every query with the caller's context, so no enabled state is stored here.
 */
#include "shell/command_registry.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace tv {

std::string_view CommandGroupCaption(CommandGroup group) {
  switch (group) {
    case CommandGroup::Settings: return "Settings";
    case CommandGroup::Objects: return "Objects";
    case CommandGroup::Processes: return "Processes";
    case CommandGroup::FlashControl: return "Flash control";
    case CommandGroup::Other: return "Other commands";
  }
  // Only a value outside the enumeration gets here, and it yields an empty view.
  return {};
}

CommandSpec CommandSpec::Line(std::string id, int number, std::string caption, CommandGroup group, CommandRule rule) {
  CommandSpec s;
  s.id = std::move(id);
  s.number = number;
  s.caption = std::move(caption);
  s.group = group;
  s.rule = std::move(rule);
  return s;
}

CommandSpec CommandSpec::MenuItem(std::string id) {
  CommandSpec s;
  s.id = std::move(id);
  return s;
}

namespace {

MenuSlot Slot(int section, int order, CommandRule rule, std::string caption) {
  MenuSlot slot;
  slot.caption = std::move(caption);
  slot.section = section;
  slot.order = order;
  slot.rule = std::move(rule);
  return slot;
}

}  // namespace

// Replaces the whole slot, so a second call drops the earlier rule, caption and submenu flag.
CommandSpec& CommandSpec::inTree(int section, int order, CommandRule rule, std::string caption) {
  tree = Slot(section, order, std::move(rule), std::move(caption));
  return *this;
}

CommandSpec& CommandSpec::inTable(int section, int order, CommandRule rule, std::string caption) {
  table = Slot(section, order, std::move(rule), std::move(caption));
  return *this;
}

// Marks only the slots that exist already, so it has to follow inTree and inTable in the chain;
// called before them it changes nothing.
CommandSpec& CommandSpec::asSubmenu() {
  if (tree) tree->submenu = true;
  if (table) table->submenu = true;
  return *this;
}

CommandSpec& CommandSpec::runsWhileOperation() {
  whileOperation = true;
  return *this;
}

std::ostream& operator<<(std::ostream& os, const CommandItem& item) {
  return os << item.number << " \"" << item.caption << "\"";
}

const MenuSlot* CommandSpec::slot(CommandPlace place) const {
  // The list also selects the table slot here, which is why the next line has to test for it
  // again. The reference avoids a copy, so the returned pointer leads into this spec and lives no
  // longer than it does.
  const std::optional<MenuSlot>& s = place == CommandPlace::Tree ? tree : table;
  return place != CommandPlace::List && s ? &*s : nullptr;
}

std::string CommandSpec::captionAt(CommandPlace place) const {
  const MenuSlot* s = slot(place);
  return s && !s->caption.empty() ? s->caption : caption;
}

// The spec is checked completely before it is stored, so a refusal leaves the registry as it was.
bool CommandRegistry::add(CommandSpec spec) {
  if (spec.id.empty() || find(spec.id)) return false;
  // The number later serves as an index into CommandFlags, so it must stay below kCommandNumbers.
  if (spec.number < 0 || spec.number >= kCommandNumbers) return false;
  if (spec.number == 0 && !spec.tree && !spec.table) return false;
  if (spec.number != 0 && (spec.caption.empty() || findNumber(spec.number))) return false;
  for (CommandPlace place : {CommandPlace::Tree, CommandPlace::Table}) {
    if (!spec.slot(place)) continue;
    // The caption compared is the one the menu would show, whether it comes from the slot or from
    // the line. A menu-only command built by MenuItem has no line caption, so its slot must bring
    // one. The same caption may stand in both the tree and the table, since each menu is checked
    // by itself.
    const std::string caption = spec.captionAt(place);
    if (caption.empty()) return false;
    for (const CommandSpec& other : specs_)
      if (other.slot(place) && other.captionAt(place) == caption) return false;
  }
  // Growing the vector can move the specs, so pointers obtained from find, findNumber or slot must
  // not be kept across an add.
  specs_.push_back(std::move(spec));
  return true;
}

const CommandSpec* CommandRegistry::find(std::string_view id) const {
  for (const CommandSpec& s : specs_)
    if (s.id == id) return &s;
  return nullptr;
}

const CommandSpec* CommandRegistry::findNumber(int number) const {
  // Menu-only commands all carry number 0; without this test a lookup of 0 would return the first
  // of them as if it had a line.
  if (number <= 0) return nullptr;
  for (const CommandSpec& s : specs_)
    if (s.number == number) return &s;
  return nullptr;
}

bool CommandRegistry::available(int number, const CommandContext& ctx) const {
  const CommandSpec* spec = findNumber(number);
  if (!spec) return false;
  // This comes before the rule, so a blocked line is unavailable without its rule being called.
  if (ctx.operationRunning && !spec->whileOperation) return false;
  return !spec->rule || spec->rule(ctx);
}

CommandFlags CommandRegistry::enabled(const CommandContext& ctx) const {
  // Starts with every flag false, so numbers that nobody registered stay disabled.
  CommandFlags flags{};
  for (const CommandSpec& s : specs_)
    if (s.number > 0) flags[static_cast<size_t>(s.number)] = available(s.number, ctx);
  return flags;
}

// For a menu only the slot's own rule counts: neither the line's rule nor a running operation is
// looked at, so a slot rule must test for these itself where they matter.
bool CommandRegistry::enabledAt(const CommandSpec& spec, CommandPlace place, const CommandContext& ctx) const {
  if (place == CommandPlace::List) return available(spec.number, ctx);
  const MenuSlot* s = spec.slot(place);
  return s && (!s->rule || s->rule(ctx));
}

std::vector<CommandItem> CommandRegistry::items() const {
  std::vector<CommandItem> out;
  for (CommandGroup group : {CommandGroup::Settings, CommandGroup::Objects, CommandGroup::Processes,
                             CommandGroup::FlashControl, CommandGroup::Other}) {
    std::vector<const CommandSpec*> lines;
    for (const CommandSpec& s : specs_)
      if (s.number > 0 && s.group == group) lines.push_back(&s);
    if (lines.empty()) continue;
    // Numbers are unique among lines, so no ties arise and a plain sort is enough.
    std::sort(lines.begin(), lines.end(), [](const CommandSpec* a, const CommandSpec* b) { return a->number < b->number; });
    out.push_back({0, std::string(CommandGroupCaption(group))});
    for (const CommandSpec* s : lines) out.push_back({s->number, s->caption});
  }
  return out;
}

CommandLine CommandRegistry::describe(const CommandItem& item, const CommandSettings& settings,
                                      const CommandContext& ctx) const {
  CommandLine line;
  line.number = item.number;
  if (item.number == CmdHeader) {
    line.text = item.caption;
    line.header = true;
    return line;
  }
  // For a number without a registered line the item's own caption is used, and the line comes out
  // disabled and grey.
  const CommandSpec* spec = findNumber(item.number);
  line.text = LiveCommandText(item.number, spec ? spec->caption : item.caption, settings);
  line.enabled = available(item.number, ctx);
  // The settings lines are never grey: they wait for a running operation
  // without looking unavailable.
  line.grey = !line.enabled && !(spec && spec->group == CommandGroup::Settings);
  return line;
}

std::string CommandRegistry::captionOf(int number) const {
  const CommandSpec* spec = findNumber(number);
  return spec ? spec->caption : std::string();
}

std::vector<MenuLine> CommandRegistry::menu(CommandPlace place, const CommandContext& ctx) const {
  std::vector<const CommandSpec*> items;
  for (const CommandSpec& s : specs_)
    if (s.slot(place)) items.push_back(&s);
  // The sort is stable, so items with equal section and order keep the order in which they were
  // registered. Both slots exist because the loop above kept only specs with one at this place.
  std::stable_sort(items.begin(), items.end(), [place](const CommandSpec* a, const CommandSpec* b) {
    const MenuSlot& x = *a->slot(place);
    const MenuSlot& y = *b->slot(place);
    return x.section != y.section ? x.section < y.section : x.order < y.order;
  });
  std::vector<MenuLine> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const CommandSpec& s = *items[i];
    // Comparing neighbours puts a separator only between items, never first or last, and a section
    // without items adds none: sections 1, 1, 3 give item, item, separator, item.
    if (i > 0 && items[i - 1]->slot(place)->section != s.slot(place)->section) {
      MenuLine separator;
      separator.separator = true;
      out.push_back(separator);
    }
    MenuLine line;
    line.id = s.id;
    line.caption = s.captionAt(place);
    line.enabled = enabledAt(s, place, ctx);
    line.submenu = s.slot(place)->submenu;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<CommandSpec> HostCommands() {
  // Shared by the commands that need a connection. The settings lines have no rule and depend only
  // on no operation running, while Exit is available even then.
  const CommandRule connected = [](const CommandContext& c) { return c.connected(); };
  const CommandGroup settings = CommandGroup::Settings, other = CommandGroup::Other;
  return {
      CommandSpec::Line("selectors", CmdSelectors, "Pre-defined selectors...", settings),
      CommandSpec::Line("instruction-sets", CmdInstructionSets, "Instruction sets...", settings),
      CommandSpec::Line("use-usb-device", CmdUseUsbDevice, "Use USB device...", settings),
      CommandSpec::Line("use-pcie-device", CmdUsePcieDevice, "Use PCIe device...", settings),
      CommandSpec::Line("binary-mode", CmdBinaryMode, "Binary data transfer mode", settings),
      CommandSpec::Line("refresh-interval", CmdRefreshInterval, "Refresh interval", settings),
      CommandSpec::Line("autorefresh", CmdAutorefresh, "Autorefresh", settings),
      CommandSpec::Line("block-size", CmdBlockSize, "Data block size", settings),
      CommandSpec::Line("send-command", CmdSendCommand, "Send command", other, connected),
      CommandSpec::Line("refresh", CmdRefresh, "Refresh", other, connected),
      CommandSpec::Line("exit", CmdExit, "Exit", other).runsWhileOperation(),
  };
}

}  // namespace tv
