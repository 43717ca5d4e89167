// The window as the view host: what the data area shows as the features ask
// for it, the flash file list and its menu, and the tree as node values.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>
#include <memory>

#include "window/gui_test_util.h"
#include "window/main_window.h"
#include "window/sim_window.h"

namespace tv {
namespace {

using test::TempDir;

// Builds a node in one expression, so that a test can write a whole subtree as nested calls;
// selector and ref stay 0 unless given.
TreeNode node(std::string text, NodeKind kind, uint32_t selector = 0, uint32_t ref = 0,
              std::vector<TreeNode> children = {}) {
  TreeNode n;
  n.text = std::move(text);
  n.kind = kind;
  n.selector = selector;
  n.ref = ref;
  n.children = std::move(children);
  return n;
}

class ViewHostTest : public ::testing::Test {
 protected:
  // Each test gets a new window with its settings file in its own temporary directory, so no state
  // passes from one test to the next.
  void SetUp() override { form_ = test::OpenIdleWindow(dir_.file("Tessvane.ini")); }

  // Calls go through the ViewHost interface, as a feature would make them; form_ is used directly
  // only to look at or drive the widgets behind it.
  ViewHost& host() { return *form_; }

  // Declared before form_ and so destroyed after it: the directory is still there while the window
  // closes.
  TempDir dir_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(ViewHostTest, TheDataAreaShowsOneViewAtATimeAndSaysWhich) {
  QStandardItemModel model(2, 2);
  QWidget own;
  enum Step { Lines, Table, HiddenTable, Widget, Clear, Hide };
  struct Case {
    const char* name;
    Step step;
    DataView shown;
    bool text, grid, widget;  // visible afterwards
  };
  // The steps run in this order on one window, and each case starts from what the case before
  // left. That is how the table covers the changes between views, such as the text giving way to
  // the grid, and not only the views by themselves.
  const Case cases[] = {
      {"lines", Lines, DataView::Lines, true, false, false},
      {"a table after lines", Table, DataView::Table, false, true, false},
      {"a widget after a table", Widget, DataView::Widget, false, false, true},
      {"lines after a widget", Lines, DataView::Lines, true, false, false},
      {"a table held back", HiddenTable, DataView::None, false, false, false},
      {"a widget, then nothing", Widget, DataView::Widget, false, false, true},
      {"cleared", Clear, DataView::None, false, false, false},
      {"a table, then hidden", Table, DataView::Table, false, true, false},
      {"hidden", Hide, DataView::None, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.step) {
      case Lines: host().showLines({{"Title", LineStyle::Title}}); break;
      case Table: host().showTableModel(&model); break;
      // The third argument false hands over the model without showing the grid. The widget shown
      // before must still go away, so nothing is visible and the view is None.
      case HiddenTable: host().showTableModel(&model, {}, false); break;
      case Widget: host().showWidget(&own); break;
      case Clear: host().clearDataArea(); break;
      case Hide: host().hideDataViews(); break;
    }
    EXPECT_EQ(host().shownView(), c.shown);
    // isHidden() tells whether the widget itself is hidden, whatever its parents do; isVisible()
    // would also be false for a shown widget in a window that is not on screen.
    EXPECT_EQ(!form_->rEdit()->isHidden(), c.text);
    EXPECT_EQ(!form_->grid()->isHidden(), c.grid);
    // Holds from the first case on, since a widget that was never shown counts as hidden.
    EXPECT_EQ(!own.isHidden(), c.widget);
  }
  // The table model stays the host's to tell, shown or not.
  EXPECT_EQ(host().shownTableModel(), &model);
  // A Qt parent deletes its children, so a widget living on the stack is taken out of any parent
  // before it goes out of scope.
  own.setParent(nullptr);
}

TEST_F(ViewHostTest, AFeaturesOwnTableIsTheGridOnShow) {
  QTableView own;
  QStandardItemModel model(1, 1);
  model.setItem(0, 0, new QStandardItem("cell"));
  own.setModel(&model);
  host().showWidget(&own);
  // While a feature's widget is itself a table view, grid() returns that one, and gridCell() below
  // reads the feature's model through it.
  EXPECT_EQ(form_->grid(), &own);
  EXPECT_EQ(form_->gridCell(0, 0), "cell");
  host().showLines({});
  // Once lines replace the widget, grid() must no longer point at a table that the feature owns
  // and may destroy.
  EXPECT_NE(form_->grid(), &own);
  own.setParent(nullptr);
}

TEST_F(ViewHostTest, TheTableLookSetsTitlesAndWholeRows) {
  QStandardItemModel model(3, 2);
  model.setHorizontalHeaderLabels({"Selector", "Type"});
  struct Case {
    TableLook look;
    bool titles;
    QAbstractItemView::SelectionBehavior rows;
  };
  TableLook titled;
  titled.titles = true;
  titled.wholeRows = true;
  titled.fitColumns = true;
  // The plain look comes second on purpose: it has to undo the titles and the row selection that
  // the first case switched on in the same grid.
  const Case cases[] = {
      {titled, true, QAbstractItemView::SelectRows},
      {TableLook{}, false, QAbstractItemView::SelectItems},
  };
  for (const Case& c : cases) {
    host().showTableModel(&model, c.look);
    EXPECT_EQ(!form_->grid()->horizontalHeader()->isHidden(), c.titles);
    EXPECT_EQ(form_->grid()->selectionBehavior(), c.rows);
  }
  // Any cell of a row will do: the current index is in column 1, and tableRow() still gives row 2.
  form_->grid()->setCurrentIndex(model.index(2, 1));
  EXPECT_EQ(host().tableRow(), 2);
}

TEST_F(ViewHostTest, FileActionsFollowTheSelectedFile) {
  std::vector<std::string> ran;
  // Dereferencing the selection without a check is valid only because true ties the action to a
  // selected file; with none selected the optional is empty.
  host().addFileAction("Load to memory", true, [&] { ran.push_back(*host().selectedFile()); });
  // An empty text adds a separator, which takes a place in the action list too, so "Refresh" is
  // actions[2] below.
  host().addFileAction(QString(), false, {});
  host().addFileAction("Refresh", false, [&] { ran.push_back("refresh"); });
  QListWidget* box = form_->filesBox();
  const QList<QAction*> actions = box->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_TRUE(actions[1]->isSeparator());

  EXPECT_FALSE(host().filesShown());
  host().showFiles({"boot.bin", "app.bin"});
  EXPECT_TRUE(host().filesShown());
  ASSERT_EQ(box->count(), 2);
  // Filling the list selects nothing, so the action that needs a file starts disabled while
  // "Refresh" is enabled.
  EXPECT_EQ(host().selectedFile(), std::nullopt);
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[2]->isEnabled());

  box->item(1)->setSelected(true);
  EXPECT_EQ(host().selectedFile(), "app.bin");
  EXPECT_TRUE(actions[0]->isEnabled());
  actions[0]->trigger();
  actions[2]->trigger();
  EXPECT_EQ(ran, (std::vector<std::string>{"app.bin", "refresh"}));

  // Filled anew, nothing is selected; hidden, nothing is.
  host().showFiles({"boot.bin"});
  EXPECT_FALSE(actions[0]->isEnabled());
  // Selects a file again before hiding, so that the empty selection afterwards is the work of
  // hideFiles() and not left over from the refill.
  box->item(0)->setSelected(true);
  host().hideFiles();
  EXPECT_FALSE(host().filesShown());
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(host().selectedFile(), std::nullopt);
  EXPECT_FALSE(actions[0]->isEnabled());
}

TEST_F(ViewHostTest, NodesAreValuesWithTheirCpuAndTheNodeAbove) {
  QTreeWidgetItem* cpu = form_->addNode(nullptr, BuildCpuBranch(3));
  // Processes is the last child of a CPU branch; the kind is asserted next because the rest of the
  // test builds on it.
  QTreeWidgetItem* processes = cpu->child(cpu->childCount() - 1);
  ASSERT_EQ(TMainForm::nodeOf(processes).kind, NodeProcesses);
  const TreeNode process = node("Calc [active]", NodeProcess, 0x34, 0x35,
                                {node("PSO 000035", NodePso, 0x35), node("Export table", NodeExportTable)});
  // The new child takes the place of the "<empty>" placeholder, hence one child afterwards and not
  // two.
  host().replaceChildren(form_->nodeRef(processes), {process});
  ASSERT_EQ(processes->childCount(), 1);
  QTreeWidgetItem* exports = processes->child(0)->child(1);
  form_->tree()->setCurrentItem(exports);

  const std::optional<NodeRef> selected = host().selectedNode();
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->node.kind, NodeExportTable);
  // Neither value is stored in the export node: 3 comes from the CPU branch at the top, 34h from
  // the process directly above.
  EXPECT_EQ(selected->cpu, 3);
  EXPECT_EQ(selected->parentSelector, 0x34u);
  struct Case {
    NodeKind kind;
    std::optional<uint32_t> selector;
  };
  // The search begins at the node itself and goes upwards. The export table is found at once with
  // selector 0, then the process with 34h, then the CPU, whose number is in ref and whose selector
  // is 0. The PSO is a sibling and not above the node, so nothing is found.
  for (const Case& c : {Case{NodeExportTable, 0u}, Case{NodeProcess, 0x34u}, Case{NodeCpu, 0u}, Case{NodePso, {}}}) {
    const std::optional<NodeRef> found = host().enclosingNode(*selected, c.kind);
    EXPECT_EQ(found.has_value(), c.selector.has_value()) << c.kind;
    // Both optionals are tested before they are dereferenced; a mismatch between them has already
    // failed above.
    if (found && c.selector) {
      EXPECT_EQ(found->node.kind, c.kind);
      EXPECT_EQ(found->node.selector, *c.selector);
    }
  }
}

TEST_F(ViewHostTest, ReexpandFindsWhatWasOpenAndSelectedWithoutRunningItsView) {
  QTreeWidgetItem* cpu = form_->addNode(nullptr, BuildCpuBranch(1));
  QTreeWidgetItem* processes = cpu->child(cpu->childCount() - 1);
  int reads = 0, selectedViews = 0;
  // Each expansion reads the list again: new items for the same nodes.
  host().registerNodeView(NodeProcesses, NodeEvent::Expanding, [&](const NodeRef& n) {
    ++reads;
    host().replaceChildren(n, {node("A [active]", NodeProcess, 0x30, 0x31, {node("PSO 000031", NodePso, 0x31)}),
                               node("B", NodeProcess, 0x40)});
  });
  host().registerNodeView(NodePso, NodeEvent::Selected, [&](const NodeRef&) { ++selectedViews; });
  // Expanding runs the registered view, which swaps the placeholder for processes A and B.
  processes->setExpanded(true);
  ASSERT_EQ(reads, 1);
  processes->child(0)->setExpanded(true);
  // Leaves a state two levels deep to restore: A open, and the PSO below it selected.
  form_->tree()->setCurrentItem(processes->child(0)->child(0));
  ASSERT_EQ(selectedViews, 1);

  host().reexpand(NodeProcesses, 2);  // another CPU: nothing
  EXPECT_EQ(reads, 1);
  host().reexpand(NodeProcesses, 1);
  // The second read replaced the items below Processes, so pointers to the old ones are no longer
  // valid; the checks below fetch them anew from the tree.
  EXPECT_EQ(reads, 2);
  QTreeWidgetItem* current = form_->tree()->currentItem();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(TMainForm::nodeOf(current).kind, NodePso);
  EXPECT_EQ(TMainForm::nodeOf(current).selector, 0x31u);
  EXPECT_TRUE(processes->child(0)->isExpanded());
  EXPECT_EQ(selectedViews, 1) << "moving back to the node runs no view";
  // Moves away first, because setting the item that is already current signals no change and would
  // run no view.
  form_->tree()->setCurrentItem(processes);
  form_->tree()->setCurrentItem(processes->child(0)->child(0));
  EXPECT_EQ(selectedViews, 2) << "afterwards the view runs again";
}

}  // namespace
}  // namespace tv
