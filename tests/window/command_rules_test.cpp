// The commands as the window and its features register them: the list they
// draw, the rules that enable each line and each menu item, and the menus as
// the window shows them.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/widgets/object_browser.h"
#include "debugger/widgets/debugger_feature.h"
#include "ops/widgets/ops_feature.h"
#include "perfmon/widgets/perfmon_feature.h"
#include "snapshot/widgets/snapshot_feature.h"
#include "sysviews/widgets/sysview_presenter.h"
#include "window/command_box.h"
#include "window/features.h"
#include "window/gui_test_util.h"
#include "window/main_window.h"
#include "window/sim_window.h"

namespace tv {
namespace {

// Opens an idle window and installs the features on it, so the tests see the complete registry.
// Most tests then pass contexts built by hand to that registry and leave the window's own state
// alone; only the last one lets the window build its menus from its state.
class CommandRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = test::OpenIdleWindow(dir_.file("Tessvane.ini"));
    InstallFeatures(*form_);
  }
  const CommandRegistry& commands() const { return form_->commands(); }

  std::set<int> availableOf(const CommandContext& ctx) const {
    std::set<int> out;
    // The range starts after the settings commands 1 to 8, which do not vary with the selection or
    // the connection, and ends at Exit, the highest number registered. The expected sets below
    // therefore never mention 1 to 8.
    for (int n = 9; n <= 29; ++n)
      if (commands().available(n, ctx)) out.insert(n);
    return out;
  }
  // The enabled items of the menu at `place`.
  std::set<std::string> enabledAt(CommandPlace place, const CommandContext& ctx) const {
    // Captions can serve as keys because the registry refuses a second item with the same caption
    // in one menu. Grey items are left out, so a missing caption means either grey or not
    // registered.
    std::set<std::string> out;
    for (const MenuLine& line : commands().menu(place, ctx))
      if (!line.separator && line.enabled) out.insert(line.caption);
    return out;
  }

  test::TempDir dir_;
  // Declared after the directory so that it is destroyed first; the window is gone before the
  // directory that holds its settings file.
  std::unique_ptr<TMainForm> form_;
};

CommandContext connected() {
  CommandContext c;
  c.connectionState = Connected;
  return c;
}

// Takes the context by value and returns the changed copy, so the helpers can be nested, as in
// withGridRow(withNode(connected(), ...), ...), without touching a shared context.
CommandContext withNode(CommandContext c, NodeKind kind, uint32_t ref = 0) {
  c.nodeSelected = true;
  c.nodeKind = kind;
  c.nodeRef = ref;
  return c;
}

// The process is described apart from the selected node, because the selection may be something
// below the process, such as its PSO or an owned object, and the process commands still follow the
// state given here.
CommandContext underProcess(CommandContext c, ProcessState state) {
  c.hasProcessNode = true;
  c.processState = state;
  return c;
}

// The grid shows the descriptor table listing with `row` selected.
CommandContext withGridRow(CommandContext c, int row, uint32_t selector, bool object) {
  c.gridShown = true;
  // Row 0 is the header row of the grid, so a test that wants a real entry passes a higher row,
  // such as 5.
  c.gridRow = row;
  c.listed = ListedObject{selector, object};
  return c;
}

TEST_F(CommandRulesTest, TheListIsDrawnAsEver) {
  // With every feature installed the numbers run from 1 to 29 without a gap. Lines from different
  // features mix within a group: 26 comes from the performance monitor and stands before the
  // host's 27.
  const std::vector<CommandItem> expected = {
      {0, "Settings"},
      {1, "Pre-defined selectors..."},
      {2, "Instruction sets..."},
      {3, "Use USB device..."},
      {4, "Use PCIe device..."},
      {5, "Binary data transfer mode"},
      {6, "Refresh interval"},
      {7, "Autorefresh"},
      {8, "Data block size"},
      {0, "Objects"},
      {9, "Load object from file"},
      {10, "Save object to file"},
      {11, "Save memory block to file"},
      {12, "Save object to the FLASH"},
      {13, "View object"},
      {14, "View as PSO"},
      {15, "Delete object"},
      {0, "Processes"},
      {16, "Run process"},
      {17, "Create suspended"},
      {18, "Stop process"},
      {19, "Kill process"},
      {20, "Debug process"},
      {21, "Pass parameter to the process"},
      {0, "Flash control"},
      {22, "Erase entire flash"},
      {23, "Load file to the memory"},
      {24, "Delete file"},
      {25, "Autorun list"},
      {0, "Other commands"},
      {26, "Performance monitor"},
      {27, "Send command"},
      {28, "Refresh"},
      {29, "Exit"},
  };
  EXPECT_EQ(commands().items(), expected);
  // The list box carries the same lines, each with its number.
  TCommandBox* box = form_->cmdBox();
  // Fatal on purpose: the loop below indexes the expected items by row and would read past their
  // end if the box held more.
  ASSERT_EQ(box->count(), static_cast<int>(expected.size()));
  for (int row = 0; row < box->count(); ++row) {
    // The headers shift the rows against the numbers: row 10 holds command 9, because two headers
    // come before it. The number therefore has to travel with the item and cannot be computed from
    // the row.
    EXPECT_EQ(box->item(row)->data(TCommandBox::kNumberRole).toInt(), expected[static_cast<size_t>(row)].number);
    // The item's own text is the bare caption, without the current value that describe adds for
    // commands such as the refresh interval.
    EXPECT_EQ(box->item(row)->text().toStdString(), expected[static_cast<size_t>(row)].caption);
  }
}

// Each feature brings its own commands: attached alone to a bare window, it
// adds exactly its lines and menu items.
TEST(FeatureCommands, EachFeatureRegistersItsOwn) {
  struct Case {
    const char* feature;
    std::function<void(ViewHost&)> attach;
    // Holds the numbers of commands that have a line in the list, including those that also have a
    // menu item.
    std::set<int> lines;
    std::set<std::string> menuItems;  // commands with menu items only
  };
  const Case cases[] = {
      {"browser", [](ViewHost& h) { AttachObjectBrowser(h); }, {13, 14, 15}, {"refresh-tree", "radix"}},
      {"sysviews", [](ViewHost& h) { AttachSystemViews(h); }, {}, {}},
      {"ops", [](ViewHost& h) { AttachOperations(h); }, {9, 10, 11, 12, 16, 17, 18, 19, 21, 22, 23, 24, 25}, {}},
      {"debugger", [](ViewHost& h) { AttachDebugger(h); }, {20}, {}},
      {"perfmon", [](ViewHost& h) { AttachPerformanceMonitor(h); }, {26}, {}},
      {"snapshot", [](ViewHost& h) { AttachSnapshots(h); }, {}, {"save-snapshot", "open-snapshot"}},
  };
  // One directory serves all cases. Each window is destroyed at the end of its pass, before the
  // next one opens the same settings file.
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    std::unique_ptr<TMainForm> form = test::OpenIdleWindow(dir.file("Tessvane.ini"));
    // Records the ids present before the feature is attached; whatever is found beyond them
    // afterwards was added by the feature.
    std::set<std::string> host;
    for (const CommandSpec& spec : form->commands().specs()) host.insert(spec.id);
    c.attach(*form);
    std::set<int> lines;
    std::set<std::string> menuItems;
    for (const CommandSpec& spec : form->commands().specs()) {
      if (host.count(spec.id)) continue;
      if (spec.number > 0) {
        lines.insert(spec.number);
      } else {
        menuItems.insert(spec.id);
      }
    }
    // Whole sets are compared, so a command too many fails as surely as a missing one.
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(menuItems, c.menuItems);
  }
}

TEST_F(CommandRulesTest, LineRulesTable) {
  // Static because the contexts store its address and not a copy; it has to outlive all of the
  // cases below.
  static const PredefinedSelectors selectors;
  struct Case {
    const char* name;
    CommandContext ctx;
    std::set<int> available;
  };
  // Supplies the pre-defined selectors, which are what takes "Delete object" away from a protected
  // row.
  auto protectedGrid = [&](CommandContext c) {
    c.selectors = &selectors;
    return c;
  };
  auto state = [](ConnectionStateValue s) {
    CommandContext c;
    c.connectionState = s;
    return c;
  };
  CommandContext files = connected();
  files.filesShown = true;
  files.fileSelected = true;
  // This context and the next each lack one of the two file conditions. Together they show that 23
  // and 24 need both the list on screen and a file selected in it.
  CommandContext filesNoSelection = connected();
  filesNoSelection.filesShown = true;
  CommandContext hiddenFilesSelected = connected();
  hiddenFilesSelected.fileSelected = true;
  // Starts from an active process, which would otherwise enable many commands, so that the single
  // 29 left in its row is the effect of the operation alone.
  CommandContext busy = underProcess(withNode(connected(), NodeProcess, 0x40), ProcessState::Active);
  busy.operationRunning = true;

  // The sets build on each other. Exit needs nothing, 11 needs a node, 26 to 28 need a connection,
  // and 9, 22 and 25 need both. An object row in the descriptor table adds 10, 12, 13, 14 and 15;
  // a pre-defined selector takes 15 away again. The process lines follow the state: 16, 17 and 20
  // when not created, 18, 19 and 21 when active, and 16, 19, 20 and 21 when suspended. The
  // disconnected export table shows that they do not ask for a connection.
  const Case cases[] = {
      {"nothing, disconnected", CommandContext{}, {29}},
      {"connected, nothing selected", connected(), {26, 27, 28, 29}},
      // Before the connection is established even a selected node leaves 9, 22 and 25..28 grey.
      {"CPU node, port opened", withNode(state(PortOpened), NodeCpu), {11, 29}},
      {"CPU node, target answered", withNode(state(TargetAnswered), NodeCpu), {11, 29}},
      {"CPU node, connected", withNode(connected(), NodeCpu), {9, 11, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, grid hidden", withNode(connected(), NodeDescriptorTable), {9, 11, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, object row",
       protectedGrid(withGridRow(withNode(connected(), NodeDescriptorTable), 5, 0x30, true)),
       {9, 10, 11, 12, 13, 14, 15, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, object row of a pre-defined selector",
       protectedGrid(withGridRow(withNode(connected(), NodeDescriptorTable), 5, 0x0B, true)),
       {9, 10, 11, 12, 13, 14, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, lower-case pre-defined selector",
       protectedGrid(withGridRow(withNode(connected(), NodeDescriptorTable), 5, 0x0b, true)),
       {9, 10, 11, 12, 13, 14, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, object text in the header row",
       protectedGrid(withGridRow(withNode(connected(), NodeDescriptorTable), 0, 0x30, true)),
       {9, 10, 11, 12, 15, 22, 25, 26, 27, 28, 29}},
      {"descriptor table, free segment row",
       protectedGrid(withGridRow(withNode(connected(), NodeDescriptorTable), 5, 0x31, false)),
       {9, 11, 22, 25, 26, 27, 28, 29}},
      {"interrupt table with an object row",
       protectedGrid(withGridRow(withNode(connected(), NodeInterruptTable), 5, 0x30, true)),
       {9, 11, 22, 25, 26, 27, 28, 29}},
      {"process without PSO", underProcess(withNode(connected(), NodeProcess, 0), ProcessState::NotCreated),
       {9, 10, 11, 12, 16, 17, 20, 22, 25, 26, 27, 28, 29}},
      {"active process", underProcess(withNode(connected(), NodeProcess, 0x40), ProcessState::Active),
       {9, 10, 11, 12, 18, 19, 21, 22, 25, 26, 27, 28, 29}},
      {"suspended process", underProcess(withNode(connected(), NodeProcess, 0x40), ProcessState::Suspended),
       {9, 10, 11, 12, 16, 19, 20, 21, 22, 25, 26, 27, 28, 29}},
      {"PSO of an active process", underProcess(withNode(connected(), NodePso, 0), ProcessState::Active),
       {9, 10, 11, 12, 18, 19, 21, 22, 25, 26, 27, 28, 29}},
      {"owned object of a suspended process",
       underProcess(withNode(connected(), NodeOwnedObject, 0x40), ProcessState::Suspended),
       {9, 10, 11, 12, 15, 16, 19, 20, 21, 22, 25, 26, 27, 28, 29}},
      {"export table of an active process, disconnected",
       underProcess(withNode(CommandContext{}, NodeExportTable), ProcessState::Active), {11, 18, 19, 21, 29}},
      {"file selected in the flash list", files, {23, 24, 26, 27, 28, 29}},
      {"flash list shown, no file selected", filesNoSelection, {26, 27, 28, 29}},
      {"file selected but list hidden", hiddenFilesSelected, {26, 27, 28, 29}},
      {"a long operation runs", busy, {29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole sets also catches a rule that has become too generous, not just one that
    // refuses too much.
    EXPECT_EQ(availableOf(c.ctx), c.available);
  }
}

TEST_F(CommandRulesTest, TreeMenuRulesTable) {
  // The tree's menu acts on the selected node itself; the name of a process
  // never decides, its state does.
  struct Case {
    const char* name;
    CommandContext ctx;
    std::set<std::string> enabled;
  };
  // Enabled in every case of this table, even when disconnected with nothing selected.
  const std::set<std::string> always = {"Open snapshot..."};
  // The set arrives by value, so adding the common items changes the copy and not the caller's
  // set.
  auto plus = [&](std::set<std::string> items) {
    items.insert(always.begin(), always.end());
    return items;
  };
  // These two need the connection but no selection, which is why they also appear for the
  // processes node and the export table.
  const std::set<std::string> connectedItems = {"Refresh", "Save snapshot..."};
  auto connectedPlus = [&](std::set<std::string> items) {
    items.insert(connectedItems.begin(), connectedItems.end());
    return plus(items);
  };
  const Case cases[] = {
      {"nothing, connected", connected(), connectedPlus({})},
      {"nothing, disconnected", CommandContext{}, plus({})},
      {"process without PSO", underProcess(withNode(connected(), NodeProcess, 0x36), ProcessState::NotCreated),
       connectedPlus({"Save object to file", "Save object to FLASH", "View object", "Run process", "Create suspended",
                      "Debug process"})},
      {"active process", underProcess(withNode(connected(), NodeProcess, 1), ProcessState::Active),
       connectedPlus({"Save object to file", "Save object to FLASH", "View object", "Stop process", "Kill process",
                      "Pass parameter"})},
      {"suspended process", underProcess(withNode(connected(), NodeProcess, 1), ProcessState::Suspended),
       connectedPlus({"Save object to file", "Save object to FLASH", "View object", "Run process", "Kill process",
                      "Debug process", "Pass parameter"})},
      {"PSO of an active process", underProcess(withNode(connected(), NodePso, 0x35), ProcessState::Active),
       connectedPlus({"Save object to file"})},
      {"owned object, disconnected", underProcess(withNode(CommandContext{}, NodeOwnedObject, 0x35), ProcessState::Active),
       plus({"Save object to file", "Save object to FLASH", "View as PSO", "Delete object"})},
      {"export table", underProcess(withNode(connected(), NodeExportTable), ProcessState::Active), connectedPlus({})},
      {"the processes node", withNode(connected(), NodeProcesses), connectedPlus({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enabledAt(CommandPlace::Tree, c.ctx), c.enabled);
  }
}

TEST_F(CommandRulesTest, TableMenuRulesTable) {
  static const PredefinedSelectors selectors;
  // Builds a connected context with the grid shown at row 5. The row number is set even when no
  // object is passed, so the "no row selected" case proves that the listed object decides and not
  // the row.
  auto listing = [&](std::optional<ListedObject> row, bool node = true) {
    CommandContext c = node ? withNode(connected(), NodeDescriptorTable) : connected();
    c.gridShown = true;
    c.gridRow = 5;
    c.listed = row;
    c.selectors = &selectors;
    return c;
  };
  // The selected node is an owned object with both the grid and the widget shown, and no listed
  // object is given. The object items therefore stay grey and only the radix submenu is left
  // enabled.
  CommandContext memory = withNode(connected(), NodeOwnedObject);
  memory.gridShown = true;
  memory.widgetShown = true;
  struct Case {
    const char* name;
    CommandContext ctx;
    std::set<std::string> enabled;
  };
  // Both a selected node and an object in the row are needed: dropping either one empties the set.
  // The selector 0x0B is pre-defined, so its row can be viewed but not deleted.
  const Case cases[] = {
      {"object row", listing(ListedObject{0x30, true}), {"View object", "View as PSO", "Delete object"}},
      {"the descriptor table itself", listing(ListedObject{0x0B, true}), {"View object", "View as PSO"}},
      {"free segment", listing(ListedObject{0x30, false}), {}},
      {"no node selected", listing(ListedObject{0x30, true}, false), {}},
      {"no row selected", listing(std::nullopt), {}},
      {"the memory grid", memory, {"Radix"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enabledAt(CommandPlace::Table, c.ctx), c.enabled);
  }
}

// The menus as the window shows them: items, order and separators.
TEST_F(CommandRulesTest, TheTreeMenuOnAProcessNodeShowsTheRegisteredItems) {
  // Set directly on the supervisor so that no target has to answer. Without it "Refresh" and "Save
  // snapshot..." would come out grey in the list expected below.
  form_->supervisor().ConnectionState = Connected;
  QTreeWidgetItem* cpu = form_->addNode(nullptr, BuildCpuBranch(1));
  QTreeWidgetItem* process =
      form_->addNode(cpu->child(5), TreeNode{"shell [active]", NodeProcess, 0x21, 0x40, {}, ProcessState::Active});
  // The selection has to be made before the menu is requested, because the window derives the
  // items' state from the current node.
  form_->tree()->setCurrentItem(process);

  // The caller owns the returned menu, which lives until the end of the test; it is only inspected
  // and never shown.
  const std::unique_ptr<QMenu> menu = form_->popupMenu(CommandPlace::Tree);
  std::vector<std::string> shown;
  for (const QAction* a : menu->actions())
    shown.push_back(a->isSeparator() ? "-" : a->text().toStdString() + (a->isEnabled() ? "" : " (grey)"));
  // The separators mark four sections: refresh, object, process and snapshot items. Grey items
  // stay in the menu, so its layout does not move with the selection. For an active process that
  // leaves stop, kill and pass parameter enabled and greys run, create and debug.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Refresh", "-",
                       "Save object to file", "Save object to FLASH", "View object", "View as PSO (grey)",
                       "Delete object (grey)", "-",
                       "Run process (grey)", "Create suspended (grey)", "Stop process", "Kill process",
                       "Debug process (grey)", "Pass parameter", "-",
                       "Save snapshot...", "Open snapshot...",
                   }));

  // The table's menu: the object items, then the radix submenu.
  const std::unique_ptr<QMenu> table = form_->popupMenu(CommandPlace::Table);
  // The vector is used again for the second menu, so the tree's items must go first.
  shown.clear();
  for (const QAction* a : table->actions())
    shown.push_back(a->isSeparator() ? "-" : a->text().toStdString() + (a->menu() ? " >" : ""));
  // Only the order, the separator and the submenu mark are checked here; which of these items are
  // enabled is covered by the table of rules above.
  EXPECT_EQ(shown, (std::vector<std::string>{"View object", "View as PSO", "Delete object", "-", "Radix >"}));
}

}  // namespace
}  // namespace tv
