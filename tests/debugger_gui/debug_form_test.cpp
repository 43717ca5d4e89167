// The debugger window over byte-exact scripts (offscreen).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTabBar>
#include <QTableView>

#include "../debugger/debug_script.h"
#include "debugger/widgets/debug_form.h"

namespace tv {
namespace {

using test::DebugScript;
using test::ProcessLayout;

QColor background(QTableView* grid, int row, int column) {
  return grid->model()->index(row, column).data(Qt::BackgroundRole).value<QBrush>().color();
}

int rowOf(QTableView* grid, const QString& offset) {
  for (int r = 0; r < grid->model()->rowCount(); ++r)
    if (grid->model()->index(r, 0).data().toString() == offset) return r;
  return -1;
}

QAction* action(TDebugForm& form, const char* name) { return form.findChild<QAction*>(name); }

class DebugFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbg.installEventHook();
    script.link.CpuList[0] = 1;
  }
  void TearDown() override { EXPECT_TRUE(script.channel->done()) << "not every scripted exchange took place"; }
  // A session opened in the window on a process of the default layout.
  ProcessLayout opened(TDebugForm& form) {
    ProcessLayout a;
    script.open(a);
    form.openSession(a.code);
    return a;
  }
  DebugScript script;
  Debugger dbg{script.link, script.log, test::FakeDecode};
};

TEST_F(DebugFormTest, SessionsAsTabsWithTheirCodeAndRegisterGrids) {
  TDebugForm form(dbg);
  EXPECT_EQ("Debugger", form.windowTitle());
  ProcessLayout a;
  script.open(a);
  EXPECT_EQ(0, form.openSession(a.code));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(dbg.DebuggerActive);
  ASSERT_EQ(1, form.DebugTab()->count());
  EXPECT_EQ("00000036", form.DebugTab()->tabText(0));

  QTableView* code = form.CodeGrid();
  EXPECT_EQ("Offset", code->model()->headerData(0, Qt::Horizontal).toString());
  EXPECT_EQ("Instruction", code->model()->headerData(2, Qt::Horizontal).toString());
  ASSERT_EQ(128, code->model()->rowCount());
  const int ipRow = rowOf(code, "00000124");
  EXPECT_EQ(ipRow, code->currentIndex().row());
  EXPECT_EQ(QColor(0xE0, 0xE0, 0xFF), background(code, ipRow, 1));  // the IP wins over its breakpoint
  EXPECT_EQ(Qt::AlignLeft | Qt::AlignVCenter, code->model()->index(0, 2).data(Qt::TextAlignmentRole).toInt());
  EXPECT_EQ(Qt::AlignCenter, code->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt());

  // X16 register grid: 16 registers, 13 columns.
  EXPECT_EQ(16, form.GPRGrid()->model()->rowCount());
  EXPECT_EQ(13, form.GPRGrid()->model()->columnCount());
  EXPECT_EQ("1234", form.CSRGrid()->model()->index(0, 6).data().toString());
  EXPECT_EQ("MAR6 (ADR13:ADR12)", form.ADRGrid()->model()->index(6, 0).data().toString());
  EXPECT_EQ("00000036", form.ADRGrid()->model()->index(6, 1).data().toString());

  // Striping: grid row 1 light, row 2 darker; column 0 and the CSR grid plain; all centred.
  EXPECT_EQ(QColor(0xF0, 0xF0, 0xF0), background(form.ADRGrid(), 0, 1));
  EXPECT_EQ(QColor(0xE0, 0xE0, 0xE0), background(form.ADRGrid(), 1, 2));
  EXPECT_EQ(QColor(0xE0, 0xE0, 0xE0), background(form.GPRGrid(), 15, 12));
  EXPECT_FALSE(form.GPRGrid()->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(form.CSRGrid()->model()->index(0, 1).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(Qt::AlignCenter, form.CSRGrid()->model()->index(0, 3).data(Qt::TextAlignmentRole).toInt());

  // An X32 session: the register grid is rebuilt to 32 x 10.
  ProcessLayout b;
  b.code = 0x50;
  b.x32 = true;
  script.open(b);
  EXPECT_EQ(1, form.openSession(b.code));
  ASSERT_EQ(2, form.DebugTab()->count());
  EXPECT_EQ(1, form.DebugTab()->currentIndex());
  EXPECT_EQ(32, form.GPRGrid()->model()->rowCount());
  EXPECT_EQ(10, form.GPRGrid()->model()->columnCount());
  EXPECT_EQ(64, code->model()->rowCount());

  // Back to the first tab: its rows and context come back without an exchange.
  form.DebugTab()->setCurrentIndex(0);
  EXPECT_EQ(128, code->model()->rowCount());
  EXPECT_EQ(16, form.GPRGrid()->model()->rowCount());
  EXPECT_EQ(13, form.GPRGrid()->model()->columnCount());
  EXPECT_EQ(0, dbg.CurrentSession);

  // Closing the window keeps every session.
  form.close();
  EXPECT_FALSE(dbg.DebuggerActive);
  EXPECT_EQ(2, dbg.sessions().count());
  script.contextRefresh(a, DebugScript::Image(a));
  script.codeFill(a);
  form.openSession(a.code);
  EXPECT_EQ(2, form.DebugTab()->count());
  EXPECT_EQ(1u, dbg.sessions()[0].BreakpointMask);
}

TEST_F(DebugFormTest, PopupMenuCommandsAndGrowthOnTheFirstRow) {
  TDebugForm form(dbg);
  const ProcessLayout a = opened(form);
  QMenu* menu = form.CodePopMenu();
  QStringList texts;
  for (QAction* act : menu->actions()) texts << act->text() + " " + act->shortcut().toString();
  EXPECT_EQ(QStringList({"Run process F9", "Step F7", "Run to cursor F4", "Toggle breakpoint F5",
                         "Close session Ctrl+F2"}),
            texts);

  // Toggle breakpoint on the selected row: the row turns light red.
  QTableView* code = form.CodeGrid();
  const int row = rowOf(code, "00000130");
  code->setCurrentIndex(code->model()->index(row, 0));
  script.read("", a.code, 0x130, DebugScript::Code(0x130, 4));
  script.write("WB", "", a.code, 0x130, {0xF0, 0x2F});
  action(form, "BKPTItem")->trigger();
  EXPECT_EQ(QColor(0xFF, 0xE0, 0xE0), background(code, row, 0));

  // Selecting the first row grows the view by 32 bytes above it.
  script.read("", a.code, 0x100, DebugScript::Code(0x100, 32));
  code->setCurrentIndex(code->model()->index(0, 0));
  QApplication::processEvents();
  EXPECT_EQ(128 + 16, code->model()->rowCount());
  EXPECT_EQ("00000120", code->model()->index(code->currentIndex().row(), 0).data().toString());

  // Step from the entry breakpoint.
  script.read("", a.code, a.ip + 2, DebugScript::Code(a.ip + 2, 4));
  script.write("WB", "", a.code, a.ip + 2, {0xF0, 0x2F});
  script.write("WB", "", a.code, a.ip, DebugScript::Code(a.ip, 2));
  script.read("", a.code, a.ip, DebugScript::Code(a.ip, 4));
  action(form, "StepItem")->trigger();
  EXPECT_EQ(a.ip + 2, dbg.sessions()[0].Slots[0].Offset);

  // Close session: the process is stopped, the code put back, and with no
  // session left the window closes.
  script.process("SP", a.code);
  script.write("WO", "", a.code, a.ip + 2, DebugScript::Code(a.ip + 2, 2));
  script.write("WO", "", a.code, 0x130, DebugScript::Code(0x130, 2));
  action(form, "CloseItem")->trigger();
  EXPECT_EQ(0, form.DebugTab()->count());
  EXPECT_EQ(0, code->model()->rowCount());
  EXPECT_FALSE(form.isVisible());
}

// The offset of the row the grid shows selected.
QString shownSelection(QTableView* grid) {
  const QModelIndexList rows = grid->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().data().toString() : QString();
}

TEST_F(DebugFormTest, CommandsActOnTheRowShownSelectedAfterTheViewGrowsAtTheTop) {
  TDebugForm form(dbg);
  const ProcessLayout a = opened(form);
  QTableView* code = form.CodeGrid();
  code->scrollToTop();
  // A click on the first row: the view grows 32 bytes above it under the pointer.
  script.read("", a.code, 0x100, DebugScript::Code(0x100, 32));
  const QRect first = code->visualRect(code->model()->index(0, 0));
  QTest::mouseClick(code->viewport(), Qt::LeftButton, {}, first.center());
  QApplication::processEvents();
  ASSERT_EQ(128 + 16, code->model()->rowCount());
  EXPECT_EQ("00000120", shownSelection(code));
  EXPECT_EQ("00000120", code->currentIndex().siblingAtColumn(0).data().toString());
  // F5 acts on that row.
  script.read("", a.code, 0x120, DebugScript::Code(0x120, 4));
  script.write("WB", "", a.code, 0x120, {0xF0, 0x2F});
  action(form, "BKPTItem")->trigger();
  EXPECT_EQ(0x120u, dbg.sessions()[0].Slots[1].Offset);
  // A click on a row further down selects it without growing.
  const int row = rowOf(code, "00000110");
  QTest::mouseClick(code->viewport(), Qt::LeftButton, {}, code->visualRect(code->model()->index(row, 1)).center());
  QApplication::processEvents();
  EXPECT_EQ("00000110", shownSelection(code));
  script.read("", a.code, 0x110, DebugScript::Code(0x110, 4));
  script.write("WO", "", a.code, 0x110, {0xF0, 0x2F});
  script.write("WB", "", a.code, a.ip, DebugScript::Code(a.ip, 2));
  script.read("", a.code, 0, DebugScript::Code(0, 4));
  action(form, "RTCItem")->trigger();
  EXPECT_EQ(0x110u, dbg.sessions()[0].Slots[0].Offset);
}

TEST_F(DebugFormTest, AHitOutsideTheRowsRefillsTheViewAroundTheInstructionPointer) {
  TDebugForm form(dbg);
  const ProcessLayout a = opened(form);
  // Run to a place below the rows (the view holds 120h..21Fh).
  script.read("", a.code, 0x300, DebugScript::Code(0x300, 4));
  script.write("WO", "", a.code, 0x300, {0xF0, 0x2F});
  script.write("WB", "", a.code, a.ip, DebugScript::Code(a.ip, 2));
  script.read("", a.code, 0, DebugScript::Code(0, 4));
  EXPECT_TRUE(dbg.runToCursor(0x300));
  EXPECT_TRUE(dbg.sessions()[0].Released);
  // The tick's poll brings the hit: the context, then the rows around 300h.
  ProcessLayout there = a;
  there.ip = 0x300;
  script.rb("", {{0x300, a.pso}});
  script.contextRefresh(there, DebugScript::Image(there));
  script.codeFill(there);
  EXPECT_TRUE(dbg.pollForHit());
  EXPECT_FALSE(dbg.sessions()[0].Released);
  QTableView* code = form.CodeGrid();
  EXPECT_EQ("00000300", shownSelection(code));
  EXPECT_EQ(QColor(0xE0, 0xE0, 0xFF), background(code, rowOf(code, "00000300"), 0));
  // Nothing awaited: the tick sends nothing.
  EXPECT_FALSE(dbg.pollForHit());
}

TEST_F(DebugFormTest, RegisterValuesFitAndTheGridsScrollAsAWhole) {
  TDebugForm form(dbg);
  const ProcessLayout a = opened(form);
  QTableView* gpr = form.GPRGrid();
  const QFontMetrics fm(gpr->font());
  for (const char* digits : {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "00000000000000000000000000000000",
                             "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD", "88888888888888888888888888888888"})
    EXPECT_GT(gpr->columnWidth(1), fm.horizontalAdvance(digits) + 4) << digits;
  // Every column and row is shown: the grid has no scroll range of its own.
  EXPECT_EQ(0, gpr->horizontalScrollBar()->maximum());
  EXPECT_EQ(0, gpr->verticalScrollBar()->maximum());
  int width = 0;
  for (int c = 0; c < gpr->model()->columnCount(); ++c) width += gpr->columnWidth(c);
  EXPECT_LE(width, gpr->width());
  EXPECT_GE(gpr->height(), gpr->horizontalHeader()->height() + 16 * gpr->rowHeight(0));
}

TEST_F(DebugFormTest, DebugProcessAsksForTheParameterAndOpensTheWindow) {
  TDebugForm form(dbg);
  int asked = 0;
  form.askParameter = [&]() -> std::optional<QString> {
    ++asked;
    return std::nullopt;  // cancelled: parameter 0, the command goes on
  };
  const std::string cp = "CP 000038\r";
  script.channel->expect(cp, cp + "\nOK\r\n" + test::kReady);
  ProcessLayout p;
  p.code = 0x38;
  p.pso = 0x39;
  script.open(p);
  EXPECT_EQ(DebugProcessOutcome::Opened, form.debugProcess({0x38, 0, "Logger"}, CpuRoute()));
  EXPECT_EQ(1, asked);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ("00000038", form.DebugTab()->tabText(0));
  // An active process: asked, then nothing.
  EXPECT_EQ(DebugProcessOutcome::ProcessActive, form.debugProcess({0x34, 0x35, "Monitor [active]"}, CpuRoute()));
  EXPECT_EQ(2, asked);
}

}  // namespace
}  // namespace tv
