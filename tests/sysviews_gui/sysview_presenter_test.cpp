// The system state views in the main window, against the simulated target:
// the tree-click dispatch, the text views in REdit, the tables in Grid. With
// TESSVANE_SHOTS set to a folder, each view's window is saved there as a
// picture (for looking at them under a real display).
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "window/gui_test_util.h"
#include "browser/widgets/object_browser.h"
#include "window/features.h"
#include "window/main_window.h"
#include "window/sim_window.h"
#include "sim/sim_channel.h"
#include "sim/world_system.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/widgets/sysview_presenter.h"
#include "host/view_widgets.h"

namespace tv {
namespace {

class SysViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Features f = test::OpenOnSim(form, target, dir.file("Tessvane.ini"), 1400, 800);
    // Virtual time: a reply a test drops, or one that does not come, times out at once.
    target->setClock(std::make_shared<VirtualClock>());
    views = f.systemViews;
    browser = f.objectBrowser;
    ASSERT_TRUE(test::ConnectedToSim(*form));
    ASSERT_NE(views, nullptr);
  }
  void TearDown() override {
    form.reset();
    sim::resetSharedTargets();
  }

  QTreeWidgetItem* node(int cpuIndex, int kind) {
    QTreeWidgetItem* cpu = form->tree()->topLevelItem(cpuIndex);
    if (kind == NodeCpu) return cpu;
    for (int i = 0; i < cpu->childCount(); ++i)
      if (cpu->child(i)->data(0, TMainForm::kKindRole).toInt() == kind) return cpu->child(i);
    return nullptr;
  }
  // Selects the node and clicks it.
  void click(int cpuIndex, int kind, const char* shot = nullptr) {
    QTreeWidgetItem* item = node(cpuIndex, kind);
    ASSERT_NE(item, nullptr);
    QTreeWidget* tree = form->tree();
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(tree->currentItem(), item);
    if (shot) save(shot);
  }
  void save(const char* name) {
    const QByteArray dirName = qgetenv("TESSVANE_SHOTS");
    if (dirName.isEmpty()) return;
    QApplication::processEvents();
    form->grab().save(QString::fromLocal8Bit(dirName) + "/" + name + ".png");
  }
  QString text() const { return form->rEdit()->toPlainText(); }
  std::string logSince(size_t from) const { return form->messageLog().text().substr(from); }
  void cutShort(const std::string& word, unsigned after) { test::CutReplyShort(*target, word, after); }
  const TableView* table() const { return views->shownTable(); }

  test::TempDir dir;
  std::shared_ptr<sim::Target> target;
  std::unique_ptr<TMainForm> form;
  TSysViews* views = nullptr;
  TObjectBrowser* browser = nullptr;
};

TEST_F(SysViewsTest, TextViewsFillREdit) {
  click(0, NodeSystemRegisters, "registers");
  EXPECT_FALSE(form->rEdit()->isHidden());
  EXPECT_TRUE(form->grid()->isHidden());
  const QTextBlock first = form->rEdit()->document()->begin();
  EXPECT_EQ(first.text(), "DTR, offset 00h");
  EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(first.next().text(), "DT Base: 0000008000\t\tDT Limit: 256");
  EXPECT_EQ(form->rEdit()->document()->blockCount(), 57);

  // Another CPU: the commands follow the clicked node.
  click(1, NodeSystemRegisters);
  EXPECT_TRUE(text().contains("CPU Number: 02")) << text().toStdString();

  click(0, NodeCpu, "status");
  EXPECT_TRUE(text().startsWith("Core 01, attached to the host link")) << text().toStdString();
  EXPECT_EQ(views->currentCpu(), 1);
  click(2, NodeCpu);
  EXPECT_TRUE(text().startsWith("Core 05, reached through core 01"));
  EXPECT_EQ(views->currentCpu(), 5);

  click(0, NodeProcesses, "processes");
  EXPECT_EQ(text(), "Monitor [active]\nNetService [suspended]\nCalc [active]\nDemo16 [active]\nDemo32 [active]\n"
                    "TimerService [suspended]\nLinkService [suspended]");
  EXPECT_TRUE(form->link().LinkIdle());

  // "Files" changes nothing here.
  click(0, NodeFiles);
  EXPECT_EQ(text(), "Monitor [active]\nNetService [suspended]\nCalc [active]\nDemo16 [active]\nDemo32 [active]\n"
                    "TimerService [suspended]\nLinkService [suspended]");
  EXPECT_EQ(views->lastView(), SystemView::ProcessList);
}

TEST_F(SysViewsTest, TheDescriptorTableInTheGrid) {
  click(0, NodeDescriptorTable, "descriptor_table");
  QTableView* grid = form->grid();
  EXPECT_FALSE(grid->isHidden());
  EXPECT_TRUE(form->rEdit()->isHidden());
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(grid->model()->rowCount(), 256);
  EXPECT_EQ(grid->model()->columnCount(), 14);
  EXPECT_FALSE(grid->horizontalHeader()->isHidden());
  EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "Selector");
  EXPECT_TRUE(grid->model()->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  EXPECT_TRUE(views->DescriptorListingShown());
  EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_TRUE(form->mainTimer()->isActive()) << "MainTimer runs after the listing";
  // The selected row gives its selector to the object commands.
  grid->setCurrentIndex(grid->model()->index(0x21, 3));
  EXPECT_EQ(browser->selectedGridSelector(), 0x21u);
  EXPECT_EQ(form->gridCell(0x21, 1), "Object");
  // Every column is as wide as its widest text + 10.
  const QFontMetrics fm(grid->font());
  for (int c = 0; c < 14; ++c) {
    int widest = 0;
    for (int r = 0; r < 256; ++r) widest = std::max(widest, fm.horizontalAdvance(form->gridCell(r, c)));
    EXPECT_GE(grid->columnWidth(c), widest + 10) << c;
  }
  // A text view hides the grid again.
  click(0, NodeSystemRegisters);
  EXPECT_TRUE(grid->isHidden());
  EXPECT_FALSE(views->DescriptorListingShown());
}

TEST_F(SysViewsTest, LongListingsStopTheSupervisorAndKeepTheLinkBusy) {
  int steps = 0;
  bool timerRan = false, idle = false;
  views->makeProgress = [&](const QString&) -> ViewProgress {
    return [&](uint64_t, uint64_t) {
      ++steps;
      // The supervisor's timer fires while the window handles its events: its tick does nothing.
      const uint64_t ticks = form->supervisor().ticks();
      form->MainTimerTimer();
      timerRan = timerRan || form->supervisor().ticks() != ticks;
      idle = idle || form->link().LinkIdle();
      QApplication::processEvents();  // the window stays responsive between exchanges
      return true;
    };
  };
  click(1, NodeDescriptorTable);
  EXPECT_EQ(steps, 32);
  EXPECT_FALSE(timerRan);
  EXPECT_FALSE(idle);
  EXPECT_TRUE(form->mainTimer()->isActive());
  EXPECT_TRUE(form->link().LinkIdle());
}

TEST_F(SysViewsTest, InterruptsAndErrorsInTheGrid) {
  click(0, NodeInterruptTable, "interrupts");
  ASSERT_FALSE(form->grid()->isHidden());
  EXPECT_EQ(form->grid()->model()->rowCount(), 64);
  EXPECT_EQ(form->gridCell(12, 6), "Regular message");
  EXPECT_FALSE(views->DescriptorListingShown());

  click(0, NodeSystemErrors, "errors");
  ASSERT_FALSE(form->grid()->isHidden());
  EXPECT_EQ(form->grid()->model()->rowCount(), 3);
  EXPECT_EQ(form->gridCell(2, 0), "Read/Write");
  // Shown once: the next visit has the titles only.
  click(0, NodeSystemErrors);
  EXPECT_FALSE(form->grid()->isHidden());
  EXPECT_EQ(form->grid()->model()->rowCount(), 0);
  EXPECT_EQ(form->grid()->model()->headerData(0, Qt::Horizontal).toString(), "Description");
}

TEST_F(SysViewsTest, FailuresHideTheGridAndMarkedRowsShow) {
  // Interrupt 7 names a free selector: its row is marked.
  sim::SetInterruptEntry(*target->world().cpu(1), 7, 0x07, 0);
  click(0, NodeInterruptTable, "interrupts_marked");
  ASSERT_NE(table(), nullptr);
  EXPECT_EQ(table()->rowState(7), RowState::LookupFailed);
  EXPECT_FALSE(form->grid()->model()->index(7, 0).data(Qt::ToolTipRole).toString().isEmpty());

  // INTCR does not come: both views hidden.
  target->dropNextReply("RR");
  click(0, NodeInterruptTable);
  EXPECT_TRUE(form->grid()->isHidden());
  EXPECT_TRUE(form->rEdit()->isHidden());
  // The error log cannot be read: nothing shown, nothing cleared.
  target->dropNextReply("RO");
  click(0, NodeSystemErrors);
  EXPECT_TRUE(form->grid()->isHidden());
  click(0, NodeSystemErrors);
  // The three records from start-up, and the failed lookup of selector 07.
  ASSERT_EQ(form->grid()->model()->rowCount(), 4);
  EXPECT_EQ(form->gridCell(0, 0), "Invalid selector");
  EXPECT_EQ(form->gridCell(0, 3), "00000007");
}

TEST_F(SysViewsTest, EachViewLogsWhatItsReadsCameTo) {
  struct Case {
    int kind;
    const char* word;        // the reply cut short
    unsigned after;          // whole replies to it first
    bool refused;            // the target refuses `word` instead
    std::string logged;      // the start of the line the view leaves in the log, with the link's fault
  };
  const Case cases[] = {
      {NodeCpu, "GS", 0, false, "Failed at GS: the target sent no status report (no reply in time to GS: "},
      {NodeSystemRegisters, "RO", 0, false, "Failed at RO: the system register block could not be read (no reply in time to RO: "},
      {NodeDescriptorTable, "RR", 0, false, "Failed at RR: the DTR register could not be read (no reply in time to RR: "},
      {NodeDescriptorTable, "RR", 3, false, "Partial at RR: some replies came short: "},
      {NodeInterruptTable, "RR", 0, false, "Failed at RR: the INTCR register could not be read (no reply in time to RR: "},
      {NodeSystemErrors, "WO", 0, true, "Refused by the target at WO: "},
      {NodeSystemErrors, "RO", 0, false, "Failed at RO: the error log could not be read (no reply in time to RO: "},
      {NodeProcesses, "PL", 0, false, "Failed at PL: the process list did not come (no reply in time to PL: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.word);
    click(0, NodeFiles);  // away from the node, so that clicking it runs its view again
    const size_t before = form->messageLog().text().size();
    if (c.refused)
      target->setRefusedWords({c.word});
    else
      cutShort(c.word, c.after);
    click(0, c.kind);
    const std::string log = logSince(before);
    EXPECT_EQ(log.rfind(c.logged, 0), 0u) << log;
    // One line, however many reads went wrong.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    target->clearFaults();
    target->setRefusedWords({});

    // The same view again, its reads whole: nothing new in the log.
    const size_t whole = form->messageLog().text().size();
    click(0, NodeFiles);
    click(0, c.kind);
    EXPECT_EQ(logSince(whole), "");
  }
}

TEST_F(SysViewsTest, ARefreshLogsTheSameVerdictOnce) {
  click(0, NodeInterruptTable);
  struct Refresh {
    bool cut;  // INTCR's reply cut short
    std::string logged;
  };
  const Refresh refreshes[] = {
      {true, "Failed at RR: the INTCR register could not be read (no reply in time to RR: "},
      {true, ""},  // the same again
      {false, ""},
      {true, "Failed at RR: the INTCR register could not be read (no reply in time to RR: "},  // failed again after a run that was done
  };
  for (const Refresh& f : refreshes) {
    SCOPED_TRACE(f.logged);
    const size_t from = form->messageLog().text().size();
    if (f.cut) cutShort("RR", 0);
    form->refreshView();
    const std::string log = logSince(from);
    EXPECT_EQ(log.rfind(f.logged, 0), 0u) << log;
    EXPECT_EQ(log.empty(), f.logged.empty()) << log;
    EXPECT_EQ(form->grid()->isHidden(), f.cut);
    target->clearFaults();
  }
  // A click on the node is a new choice: the same failure is logged again.
  cutShort("RR", 0);
  const size_t from = form->messageLog().text().size();
  click(0, NodeInterruptTable, "interrupts_failed");
  EXPECT_EQ(logSince(from).rfind("Failed at RR: the INTCR register", 0), 0u) << logSince(from);
  target->clearFaults();
}

TEST_F(SysViewsTest, RefreshDtRedrawsTheListing) {
  click(0, NodeCpu);
  click(0, NodeDescriptorTable);
  ASSERT_TRUE(views->DescriptorListingShown());
  sim::ObjectRequest request;
  request.size = 4096;
  auto created = target->world().cpu(1)->createObject(request);
  ASSERT_TRUE(created);
  const int row = static_cast<int>(*created);
  ASSERT_EQ(form->gridCell(row, 1), "Free entry");
  views->RefreshDT();
  EXPECT_EQ(form->gridCell(row, 1), "Object");
  EXPECT_TRUE(views->DescriptorListingShown());
}

}  // namespace
}  // namespace tv
