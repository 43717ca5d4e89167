// The object browser in the main window, against the simulated target: the
// process list in the tree, the views of its nodes, the memory grid, the
// popup menus and deletion. With TESSVANE_SHOTS set to a folder, the window
// is saved there as a picture at the interesting points.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QLineEdit>
#include <QInputDialog>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <memory>
#include <set>

#include "browser/layout_builders.h"
#include "browser/widgets/memory_grid.h"
#include "browser/widgets/object_browser.h"
#include "window/gui_test_util.h"
#include "host/progress_window.h"
#include "link/text_parse.h"
#include "window/features.h"
#include "window/main_window.h"
#include "window/sim_window.h"
#include "sim/sim_channel.h"
#include "sim/world_processes.h"
#include "sysviews/widgets/sysview_presenter.h"

namespace tv {
namespace {

class ObjectBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Features f = test::OpenOnSim(form, target, dir.file("Tessvane.ini"), 1400, 800);
    browser = f.objectBrowser;
    views = f.systemViews;
    ASSERT_TRUE(test::ConnectedToSim(*form));
    ASSERT_NE(browser, nullptr);
    browser->confirm = [this](const QString& q) {
      questions.push_back(q);
      return answer;
    };
  }
  void TearDown() override {
    form.reset();
    sim::resetSharedTargets();
  }

  QTreeWidget* tree() const { return form->tree(); }
  QTreeWidgetItem* child(QTreeWidgetItem* parent, int kind) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->data(0, TMainForm::kKindRole).toInt() == kind) return parent->child(i);
    return nullptr;
  }
  QTreeWidgetItem* processes(int cpuIndex) { return child(tree()->topLevelItem(cpuIndex), NodeProcesses); }
  QTreeWidgetItem* process(int cpuIndex, const QString& name) {
    QTreeWidgetItem* p = processes(cpuIndex);
    for (int i = 0; p && i < p->childCount(); ++i)
      if (p->child(i)->text(0).startsWith(name)) return p->child(i);
    return nullptr;
  }
  // Selects a node with the mouse, as a user does.
  void click(QTreeWidgetItem* item) {
    ASSERT_NE(item, nullptr);
    tree()->scrollToItem(item);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(item).center());
    ASSERT_EQ(tree()->currentItem(), item);
  }
  void expandProcesses(int cpuIndex) {
    click(processes(cpuIndex));
    processes(cpuIndex)->setExpanded(true);
  }
  static std::vector<std::string> childTexts(const QTreeWidgetItem* item) {
    std::vector<std::string> t;
    for (int i = 0; item && i < item->childCount(); ++i) t.push_back(item->child(i)->text(0).toStdString());
    return t;
  }
  QAction* action(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
      if (a->text() == text) return a;
      if (a->menu())
        if (QAction* sub = action(*a->menu(), text)) return sub;
    }
    return nullptr;
  }
  size_t sent(const std::string& start) {
    size_t n = 0;
    for (const sim::Received& r : target->received()) n += r.text.rfind(start, 0) == 0;
    return n;
  }
  QString cell(int row, int column) const { return form->gridCell(row, column); }
  // The lines an outcome leaves in the message log, one text.
  static std::string logged(const Outcome& o) {
    std::string text;
    for (const std::string& line : OutcomeLogLines(o)) text += (text.empty() ? "" : "\n") + line;
    return text;
  }
  void cutShort(const std::string& word, unsigned after) { test::CutReplyShort(*target, word, after); }
  std::string logSince(size_t from) const { return form->messageLog().text().substr(from); }
  void settle() {
    QApplication::processEvents();
    browser->memoryGrid().rebuildNow();
    QApplication::processEvents();
  }
  void save(const char* name) {
    const QByteArray dirName = qgetenv("TESSVANE_SHOTS");
    if (dirName.isEmpty()) return;
    QApplication::processEvents();
    form->grab().save(QString::fromLocal8Bit(dirName) + "/" + name + ".png");
  }

  test::TempDir dir;
  std::shared_ptr<sim::Target> target;
  std::unique_ptr<TMainForm> form;
  TObjectBrowser* browser = nullptr;
  TSysViews* views = nullptr;
  std::vector<QString> questions;
  bool answer = true;
};

TEST_F(ObjectBrowserTest, ExpandingProcessesListsThemWithStatesAndChildren) {
  expandProcesses(0);
  EXPECT_EQ(childTexts(processes(0)),
            (std::vector<std::string>{"Monitor [active]", "NetService [suspended]", "Logger", "Calc [active]",
                                      "Demo16 [active]", "Demo32 [active]", "TimerService [suspended]",
                                      "LinkService [suspended]"}));
  const auto monitor = sim::Processes(*target->world().cpu(1))[0];
  QTreeWidgetItem* m = process(0, "Monitor");
  ASSERT_NE(m, nullptr);
  std::vector<std::string> kids = childTexts(m);
  ASSERT_GE(kids.size(), 4u);
  EXPECT_EQ(kids[0], "PSO " + Hex(monitor.pso, 6));
  EXPECT_EQ(kids[1], "Export table");
  EXPECT_EQ(kids[2], "Import table");
  EXPECT_EQ(kids[3], "Object " + Hex(monitor.pso + 6, 6));
  EXPECT_EQ(m->data(0, TMainForm::kSelectorRole).toUInt(), monitor.codeObject);
  EXPECT_EQ(m->data(0, TMainForm::kRefRole).toUInt(), monitor.pso);
  EXPECT_EQ(process(0, "Logger")->childCount(), 0);
  EXPECT_TRUE(form->link().LinkIdle());
  save("tree_processes");

  // CPU 05 runs nothing.
  expandProcesses(2);
  EXPECT_EQ(childTexts(processes(2)), (std::vector<std::string>{"TimerService [suspended]", "LinkService [suspended]"}));
}

TEST_F(ObjectBrowserTest, ExpandingAnotherCpusProcessesAsksThatCpu) {
  target->setClock(std::make_shared<VirtualClock>());  // the list's read time-out costs no wall time
  click(tree()->topLevelItem(0));  // CPU 01 selected
  target->clearRecord();
  processes(1)->setExpanded(true);  // CPU 02's "Processes"
  EXPECT_EQ(sent("PL \r"), 1u);
  for (const sim::Received& r : target->received()) EXPECT_EQ(r.cpu, 2) << r.raw;
  EXPECT_EQ(childTexts(processes(1)).front().rfind("Relay", 0), 0u);
  EXPECT_EQ(childTexts(processes(0)), std::vector<std::string>{"<empty>"});
}

TEST_F(ObjectBrowserTest, OpeningAnObjectReadsItOnce) {
  target->clearRecord();
  browser->viewObject(0x20, 1);
  settle();
  ASSERT_TRUE(browser->memoryGrid().active());
  // One range read of the rows on show (in blocks of the block size): no byte is asked for twice.
  std::set<std::string> reads;
  for (const sim::Received& r : target->received()) {
    if (r.text.rfind("RO ", 0) == 0) {
      EXPECT_TRUE(reads.insert(r.text).second) << r.text;
    }
  }
  EXPECT_FALSE(reads.empty());
  EXPECT_LE(sent("GL "), 2u);  // the view's length, then the range read's own check
}

TEST_F(ObjectBrowserTest, DeletingTheObjectOnShowHidesItsBytes) {
  expandProcesses(0);
  QTreeWidgetItem* monitor = process(0, "Monitor");
  ASSERT_NE(monitor, nullptr);
  monitor->setExpanded(true);
  QTreeWidgetItem* owned = child(monitor, NodeOwnedObject);
  ASSERT_NE(owned, nullptr);
  const uint32_t sel = owned->data(0, TMainForm::kSelectorRole).toUInt();
  click(owned);
  settle();
  ASSERT_TRUE(browser->memoryGrid().active());
  ASSERT_FALSE(form->grid()->isHidden());
  browser->Deleteobject1Click();
  EXPECT_FALSE(target->world().cpu(1)->objectLength(sel));
  EXPECT_TRUE(form->grid()->isHidden()) << "the deleted object's bytes are not shown any longer";
}

// A PSO whose frames take more than a few blocks is read under the progress
// window, whose Cancel stops the read and leaves the text of what came; a
// PSO of a few blocks is read without it.
TEST_F(ObjectBrowserTest, AManyBlockPsoIsReadUnderTheProgressWindowWhichCancels) {
  test::PsoDef d;
  d.stackOffset = 0x100000;
  d.frames = {test::FrameDef{}, test::FrameDef{true, 32768, 1, 2}};
  const std::vector<uint8_t> pso = test::BuildPso(d);
  ASSERT_EQ(target->world().cpu(1)->writeObject(sim::sel::Big4M, 0, pso.data(), pso.size()), sim::Access::Ok);
  const uint32_t monitorPso = sim::Processes(*target->world().cpu(1))[0].pso;
  struct Case {
    const char* name;
    uint32_t selector;
    bool cancel;  // Cancel pressed as soon as the window shows
    bool shown;   // the progress window came up
  };
  const Case cases[] = {
      {"a PSO of a few blocks", monitorPso, false, false},
      {"a PSO of many blocks, read whole", sim::sel::Big4M, false, true},
      {"a PSO of many blocks, cancelled", sim::sel::Big4M, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool shown = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::allWidgets()) {
        auto* window = qobject_cast<ProgressWindow*>(w);
        if (!window || !window->isVisible()) continue;
        shown = true;
        if (c.cancel) QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
      }
    });
    watch.start();
    browser->showPso(c.selector, 1);
    watch.stop();
    const QString text = form->rEdit()->toPlainText();
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(text.startsWith("PSO Header information\n")) << text.left(80).toStdString();
    EXPECT_EQ(text.contains("[Shortened: cancelled"), c.cancel) << text.right(200).toStdString();
    EXPECT_EQ(text.contains("[Shortened"), c.cancel) << "a whole read is cut, or a cancelled one is not";
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* window = qobject_cast<ProgressWindow*>(w)) {
        EXPECT_FALSE(window->isVisible());
      }
    }
  }
}

TEST_F(ObjectBrowserTest, NodesShowTheirViews) {
  expandProcesses(1);  // CPU 02
  const auto relay = sim::Processes(*target->world().cpu(2))[0];
  click(process(1, "Relay"));
  EXPECT_FALSE(form->rEdit()->isHidden());
  EXPECT_TRUE(form->grid()->isHidden());
  EXPECT_TRUE(form->rEdit()->toPlainText().startsWith("Process: Relay\n\nStarting CPL:\t\t0\nTask ID:\t\t0210"));
  EXPECT_EQ(form->workspace().prefix().text(), "@02");
  save("process_view");

  // The keyboard moves to the PSO node: the PSO view, as with the mouse.
  tree()->setFocus();
  QTest::keyClick(tree(), Qt::Key_Right);
  QTest::keyClick(tree(), Qt::Key_Down);
  ASSERT_EQ(tree()->currentItem()->data(0, TMainForm::kKindRole).toInt(), NodePso);
  const QString pso = form->rEdit()->toPlainText();
  EXPECT_TRUE(pso.startsWith("PSO Header information\n")) << pso.left(80).toStdString();
  EXPECT_TRUE(pso.contains("Context frame 1 X16 mode"));
  EXPECT_FALSE(pso.contains("[Shortened"));
  save("pso_view");

  QTest::keyClick(tree(), Qt::Key_Down);
  EXPECT_TRUE(form->rEdit()->toPlainText().startsWith("Exported procedures\n\nProcedure: Forward\n"));
  save("export_view");
  QTest::keyClick(tree(), Qt::Key_Down);
  EXPECT_EQ(form->rEdit()->toPlainText(), "Imported procedures\n\nProcess: Monitor\t\t\tEntry: Report");
  for (const sim::Received& r : target->received()) EXPECT_EQ(r.cpu, r.routed ? 2 : 1);

  // An owned object: the memory grid.
  QTest::keyClick(tree(), Qt::Key_Down);
  settle();
  EXPECT_TRUE(form->rEdit()->isHidden());
  EXPECT_FALSE(form->grid()->isHidden());
  EXPECT_TRUE(browser->memoryGrid().active());
  const uint32_t stack = tree()->currentItem()->data(0, TMainForm::kSelectorRole).toUInt();
  EXPECT_EQ(cell(0, 0).toStdString(), Hex(stack, 6));
  EXPECT_EQ(cell(1, 0), "00000000");
  uint8_t first = 0;
  target->world().cpu(2)->readObject(stack, 0, &first, 1);
  EXPECT_EQ(cell(1, 1).toStdString(), Hex(first, 2));
  (void)relay;
  save("grid_byte");
}

TEST_F(ObjectBrowserTest, TheMemoryGridPagesAndChangesRadix) {
  browser->viewObject(sim::sel::Big16M, 1);
  settle();
  ASSERT_TRUE(browser->memoryGrid().active());
  const MemoryView& v = browser->memoryGrid().view();
  const int rows = form->grid()->model()->rowCount();
  const int cols = form->grid()->model()->columnCount();
  ASSERT_GT(rows, 3);
  ASSERT_GT(cols, 2);
  // Every row fits: the last one lies inside the grid's viewport.
  QTableView* grid = form->grid();
  EXPECT_LE(grid->rowViewportPosition(rows - 1) + grid->rowHeight(rows - 1), grid->viewport()->height());
  EXPECT_LE(grid->columnViewportPosition(cols - 1) + grid->columnWidth(cols - 1), grid->viewport()->width());
  const QString lastHeader = cell(rows - 1, 0);

  grid->setFocus();
  grid->setCurrentIndex(grid->model()->index(1, 1));
  QTest::keyClick(grid, Qt::Key_PageDown);
  settle();
  EXPECT_EQ(cell(1, 0), lastHeader);  // one row of overlap
  EXPECT_EQ(grid->currentIndex().row(), 1);

  // Down on the last row scrolls by one row, fetching just that row.
  grid->setCurrentIndex(grid->model()->index(rows - 1, 2));
  target->clearRecord();
  const QString second = cell(2, 0);
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(cell(1, 0), second);
  EXPECT_EQ(grid->currentIndex().row(), rows - 1);  // the cursor stays on the edge row
  EXPECT_EQ(sent("RO "), 1u);
  EXPECT_EQ(sent("GL "), 1u);  // the range read checks the length itself

  // The radix submenu: Word, then Word again falls back to Byte.
  auto menu = form->popupMenu(CommandPlace::Table);
  ASSERT_TRUE(action(*menu, "Radix")->isEnabled());
  EXPECT_FALSE(action(*menu, "View object")->isEnabled());
  EXPECT_TRUE(action(*menu, "Byte")->isChecked());
  const uint32_t start = v.windowStart;
  action(*menu, "Word")->trigger();
  settle();
  EXPECT_EQ(v.radix, RadixMode::Word);
  EXPECT_EQ(v.windowStart, start);
  EXPECT_EQ(cell(1, 1).size(), 4);
  EXPECT_EQ(cell(0, 2), "02");
  save("grid_word");
  menu = form->popupMenu(CommandPlace::Table);
  action(*menu, "Float 64")->trigger();
  settle();
  save("grid_float64");
  menu = form->popupMenu(CommandPlace::Table);
  action(*menu, "Integer 32")->trigger();
  settle();
  save("grid_int32");
  menu = form->popupMenu(CommandPlace::Table);
  action(*menu, "Integer 32")->trigger();
  settle();
  EXPECT_EQ(v.radix, RadixMode::Byte);

  QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
  settle();
  EXPECT_EQ(cell(form->grid()->model()->rowCount() - 1, 0).toStdString(), Hex((16u << 20) - v.bytesPerRow(), 8));
  QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
  settle();
  EXPECT_EQ(v.windowStart, 0u);
}

TEST_F(ObjectBrowserTest, TreePopupFollowsTheSelectedNode) {
  expandProcesses(0);
  click(process(0, "Logger"));
  auto menu = form->popupMenu(CommandPlace::Tree);
  EXPECT_TRUE(action(*menu, "Refresh")->isEnabled());
  EXPECT_TRUE(action(*menu, "Create suspended")->isEnabled());
  EXPECT_TRUE(action(*menu, "Run process")->isEnabled());
  EXPECT_FALSE(action(*menu, "Stop process")->isEnabled());
  EXPECT_FALSE(action(*menu, "Delete object")->isEnabled());
  // An item carried out by another feature runs what that feature registered:
  // here the parameter entry of "Run process", cancelled, so nothing is sent.
  test::ModalDriver driver;
  driver.then([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  target->clearRecord();
  action(*menu, "Run process")->trigger();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(sent("CP "), 0u);
  EXPECT_EQ(sent("RP "), 0u);
  EXPECT_FALSE(form->mainEdit()->toPlainText().contains("is not available in this build"));

  click(process(0, "Calc"));
  menu = form->popupMenu(CommandPlace::Tree);
  EXPECT_TRUE(action(*menu, "View object")->isEnabled());
  action(*menu, "View object")->trigger();
  settle();
  EXPECT_EQ(cell(0, 0).toStdString(), Hex(sim::Processes(*target->world().cpu(1))[3].codeObject, 6));
}

TEST_F(ObjectBrowserTest, DeletingAnOwnedObjectFromTheTreeAsksLogsAndRefreshes) {
  expandProcesses(0);
  QTreeWidgetItem* monitor = process(0, "Monitor");
  monitor->setExpanded(true);
  const int before = monitor->childCount();
  QTreeWidgetItem* victim = monitor->child(before - 1);
  const uint32_t sel = victim->data(0, TMainForm::kSelectorRole).toUInt();
  click(victim);

  answer = false;
  target->clearRecord();
  form->popupMenu(CommandPlace::Tree);  // enabling only
  action(*form->popupMenu(CommandPlace::Tree), "Delete object")->trigger();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].toStdString(), "Do you want to delete object: " + Hex(sel, 6));
  EXPECT_EQ(sent("DO "), 0u);
  EXPECT_EQ(sent("PL "), 0u);  // No: nothing refreshed

  answer = true;
  action(*form->popupMenu(CommandPlace::Tree), "Delete object")->trigger();
  EXPECT_EQ(sent("DO " + Hex(sel, 6) + "\r"), 1u);
  EXPECT_TRUE(form->mainEdit()->toPlainText().contains(QString::fromStdString("Object " + Hex(sel, 6) + " deleted.")));
  EXPECT_FALSE(target->world().cpu(1)->objectLength(sel));
  // The process list was rebuilt and opened again, without the object.
  monitor = process(0, "Monitor");
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->isExpanded());
  EXPECT_EQ(monitor->childCount(), before - 1);
  EXPECT_EQ(tree()->currentItem(), processes(0));
  EXPECT_TRUE(form->link().LinkIdle());
}

TEST_F(ObjectBrowserTest, TheDescriptorListingOpensAndDeletesItsObjectRows) {
  target->setClock(std::make_shared<VirtualClock>());  // the delete's wait costs no wall time
  click(tree()->topLevelItem(0));  // CPU 01 becomes the current CPU node: the refreshes stay with it
  expandProcesses(0);
  const auto calc = sim::Processes(*target->world().cpu(1))[3];
  uint32_t victim = 0;  // Calc's last owned object (its data)
  for (uint32_t s = 1; s < 256; ++s)
    if (target->world().cpu(1)->entry(s)->owner == calc.pso) victim = s;
  ASSERT_NE(victim, 0u);
  click(child(tree()->topLevelItem(0), NodeDescriptorTable));
  ASSERT_TRUE(views->DescriptorListingShown());
  QTableView* grid = form->grid();

  // A pre-defined selector: open, yes; delete, no.
  grid->setCurrentIndex(grid->model()->index(0x0B, 0));
  auto menu = form->popupMenu(CommandPlace::Table);
  EXPECT_TRUE(action(*menu, "View object")->isEnabled());
  EXPECT_FALSE(action(*menu, "Delete object")->isEnabled());
  EXPECT_FALSE(action(*menu, "Radix")->isEnabled());

  grid->setCurrentIndex(grid->model()->index(static_cast<int>(victim), 0));
  ASSERT_EQ(cell(static_cast<int>(victim), 1), "Object");
  menu = form->popupMenu(CommandPlace::Table);
  ASSERT_TRUE(action(*menu, "Delete object")->isEnabled());
  target->clearRecord();
  action(*menu, "Delete object")->trigger();
  EXPECT_EQ(questions.back().toStdString(), "Do you want to delete object: " + Hex(victim, 6));
  EXPECT_EQ(sent("DO " + Hex(victim, 6) + "\r"), 1u);
  // Both the listing (its DTR and 32 chunks) and the process list (held to
  // the DTR's table) were rebuilt.
  EXPECT_EQ(sent("RR "), 1u + 32u + 1u);
  EXPECT_EQ(sent("PL "), 1u);
  ASSERT_TRUE(views->DescriptorListingShown());
  EXPECT_EQ(cell(static_cast<int>(victim), 1), "Free segment");
  save("listing_after_delete");

  // A double click on an "Object" row opens it in the memory grid.
  click(child(tree()->topLevelItem(0), NodeDescriptorTable));
  grid->setCurrentIndex(grid->model()->index(0x20, 0));
  browser->GridDblClick();
  settle();
  EXPECT_TRUE(browser->memoryGrid().active());
  EXPECT_EQ(cell(0, 0), "000020");
}

// The grid's text column, Ctrl+G and Ctrl+F / F3 on an object of three
// segments with three marks in it.
TEST_F(ObjectBrowserTest, TheMemoryGridShowsTextGoesToAnOffsetAndFindsBytes) {
  const std::string mark = "Tessvane-MARK";
  auto put = [&](uint32_t at) {
    ASSERT_EQ(target->world().cpu(1)->writeObject(sim::sel::ThreeSegment, at,
                                                    reinterpret_cast<const uint8_t*>(mark.data()), mark.size()),
              sim::Access::Ok);
  };
  put(0);
  put(0x12345);
  put(0x17F00);
  browser->viewObject(sim::sel::ThreeSegment, 1);
  settle();
  TMemoryGrid& g = browser->memoryGrid();
  ASSERT_TRUE(g.active());
  QTableView* grid = form->grid();
  const MemoryView& v = g.view();
  ASSERT_TRUE(v.hasText());
  const int textColumn = v.textColumn();
  EXPECT_EQ(grid->model()->columnCount(), textColumn + 1);
  EXPECT_TRUE(cell(1, textColumn).startsWith(QString::fromStdString(mark.substr(0, v.bytesPerRow()))))
      << cell(1, textColumn).toStdString();
  // The whole row, text included, fits the grid.
  EXPECT_LE(grid->columnViewportPosition(textColumn) + grid->columnWidth(textColumn), grid->viewport()->width());

  // Ctrl+G through its dialog, as a user types it.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->setTextValue("12400");
    d->accept();
  });
  grid->setFocus();
  grid->setCurrentIndex(grid->model()->index(1, 1));
  QTest::keyClick(grid, Qt::Key_G, Qt::ControlModifier);
  settle();
  EXPECT_EQ(v.offsetOf(grid->currentIndex().row(), grid->currentIndex().column()), 0x12400u);
  const uint32_t start = v.windowStart;
  EXPECT_EQ(cell(1, 0).toStdString(), Hex(start, 8));
  // Typing mistakes and offsets past the end change nothing and say why.
  for (const char* typed : {"xyz", "", "123456789", "18000"}) {
    const std::string line = g.goToOffset(typed);
    EXPECT_NE(line.find(std::string(typed) == "18000" ? "beyond the object's end" : "not a hexadecimal offset"),
              std::string::npos)
        << line;
    EXPECT_EQ(v.windowStart, start);
  }

  // Ctrl+F finds the text from the selected cell on, F3 the next match, then
  // it wraps to the first one.
  grid->setCurrentIndex(grid->model()->index(1, 1));
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->findChild<QLineEdit*>("FindWhat")->setText(QString::fromStdString(mark));
    d->findChild<QComboBox*>("FindKind")->setCurrentIndex(0);
    d->accept();
  });
  QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
  settle();
  auto selected = [&] { return v.offsetOf(grid->currentIndex().row(), grid->currentIndex().column()); };
  EXPECT_EQ(selected(), 0x17F00u);
  QTest::keyClick(grid, Qt::Key_F3);
  settle();
  EXPECT_EQ(selected(), 0u);
  EXPECT_NE(form->messageLog().text().find("(searched on from the start)"), std::string::npos);
  QTest::keyClick(grid, Qt::Key_F3);
  settle();
  EXPECT_EQ(selected(), 0x12345u);
  // The text column of that row shows its bytes, the mark among them.
  const int row = grid->currentIndex().row();
  std::vector<uint8_t> rowBytes(v.bytesPerRow());
  ASSERT_EQ(target->world().cpu(1)->readObject(sim::sel::ThreeSegment, v.rowOffset(row - 1), rowBytes.data(),
                                               rowBytes.size()),
            sim::Access::Ok);
  EXPECT_EQ(cell(row, textColumn).toStdString(), PrintableText(rowBytes));
  EXPECT_NE(cell(row, textColumn).indexOf("Tessvane"), -1) << cell(row, textColumn).toStdString();

  // Hex bytes; what is not there, and what is not hex, are said so.
  EXPECT_EQ(logged(g.find({"54 65 73 73", true}, true)).substr(0, 6), "Found ");
  EXPECT_EQ(selected(), 0x17F00u);
  EXPECT_EQ(logged(g.find({"DE AD BE EF 00 11", true}, false)), "Not found: DE AD BE EF 00 11");
  EXPECT_EQ(logged(g.find({"DE AD Q", true}, false)),
            "Failed at input: the bytes to find holds a character that is not hexadecimal: 'Q'.");
  EXPECT_EQ(selected(), 0x17F00u);
  save("grid_find");
}

// A view or a find whose reads do not come says so in the message log: the
// exchange and why, the text marked where it stops.
TEST_F(ObjectBrowserTest, AViewOrAFindWhoseReadsFailSaysSoInTheLog) {
  expandProcesses(0);
  QTreeWidgetItem* monitor = process(0, "Monitor");
  ASSERT_NE(monitor, nullptr);
  monitor->setExpanded(true);
  struct Case {
    int kind;           // the node clicked
    const char* word;   // its reply cut short
    unsigned after;     // replies to `word` that come whole first
    std::string logged; // the line the log gets
    bool shortened;     // the text shown ends in the mark
    bool empty;         // nothing is shown
  };
  const Case cases[] = {
      {NodePso, "RO", 0, "Failed at RO: nothing of the PSO's ", false, true},
      {NodePso, "GL", 0, "Failed at GL: the length of object ", false, true},
      {NodeExportTable, "RO", 1, "Partial at RO: the code object's bytes 00000080h to ", true, false},
      {NodeImportTable, "GL", 0, "Partial at GL: the length of code object ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.word);
    click(monitor);  // away from the node, so that clicking it shows its view again
    const size_t before = form->messageLog().text().size();
    cutShort(c.word, c.after);
    click(child(monitor, c.kind));
    const std::string log = logSince(before);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    const QString text = form->rEdit()->toPlainText();
    EXPECT_EQ(text.contains("[Shortened: "), c.shortened) << text.toStdString();
    EXPECT_EQ(text.isEmpty(), c.empty) << text.toStdString();
    target->clearFaults();
    save(("view_failed_" + std::to_string(&c - cases)).c_str());
  }
  // A view whose reads all came logs nothing.
  click(monitor);
  size_t before = form->messageLog().text().size();
  click(child(monitor, NodeImportTable));
  EXPECT_EQ(logSince(before), "");

  // A refresh logs what its fetch came to once, not at every turn.
  click(child(monitor, NodePso));
  struct Refresh {
    const char* cut;  // the reply cut short, or nullptr
    std::string logged;
  };
  const Refresh refreshes[] = {
      {"GL", "Failed at GL: the length of object "},
      {"GL", ""},  // the same again
      {nullptr, ""},
      {"GL", "Failed at GL: the length of object "},  // failed again after a fetch that was done
  };
  for (const Refresh& f : refreshes) {
    SCOPED_TRACE(f.cut ? f.cut : "whole");
    const size_t from = form->messageLog().text().size();
    if (f.cut) cutShort(f.cut, 0);
    form->refreshView();
    const std::string log = logSince(from);
    EXPECT_EQ(log.substr(0, f.logged.size()), f.logged) << log;
    EXPECT_EQ(log.empty(), f.logged.empty()) << log;
    EXPECT_EQ(form->rEdit()->toPlainText().isEmpty(), f.cut != nullptr);
    target->clearFaults();
  }

  // The find in the memory grid: a read that fails ends it, at its offset.
  browser->viewObject(sim::sel::ThreeSegment, 1);
  settle();
  TMemoryGrid& g = browser->memoryGrid();
  ASSERT_TRUE(g.active());
  cutShort("RO", 0);
  const Outcome o = g.find({"no such text here", false}, false);
  EXPECT_EQ(o.kind, Outcome::Kind::Failed) << o.verdict();
  EXPECT_EQ(o.step, "RO");
  EXPECT_NE(o.reason.find("at offset 00000000h of object " + Hex(sim::sel::ThreeSegment, 6)), std::string::npos)
      << o.reason;
  target->clearFaults();
  // From the keyboard, F3 searches again and the log says what came of it.
  before = form->messageLog().text().size();
  cutShort("RO", 0);
  QTest::keyClick(form->grid(), Qt::Key_F3);
  settle();
  EXPECT_EQ(logSince(before).rfind("Failed at RO: the read of ", 0), 0u) << logSince(before);
  target->clearFaults();
  save("find_failed");
}

}  // namespace
}  // namespace tv
