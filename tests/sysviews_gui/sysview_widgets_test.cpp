/*
 * Checks the pieces that put a system view on screen: the table model, the column fitting, the
 * text formatting and the cancellable progress window. The model and fitting tests start from a
 * small hand-made table whose widths and row states are known. The large-table and cancel tests
 * instead open a link to a simulated target and build a real descriptor listing through a view
 * session. Expected widths are computed from the fonts in use, so they hold whatever font the
 * platform supplies.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <memory>

#include "sim/sim_channel.h"
#include "sim/world_system.h"
#include "sysviews/descriptor_table.h"
#include "host/view_widgets.h"
#include "sysviews/system_registers.h"

namespace tv {
namespace {

// Each column settles its width differently: in column 0 the title is wider than the digits, in
// column 1 a cell is wider than the title, and column 2 has no cell text, so only its title
// counts. Row 2 alone is given a row state.
std::shared_ptr<TextTable> smallTable() {
  auto t = std::make_shared<TextTable>(std::vector<std::string>{"Interrupt", "Process selector", "X"});
  t->resize(3);
  t->setCell(0, 0, "0");
  t->setCell(0, 1, "000030");
  t->setCell(1, 0, "1");
  t->setCell(1, 1, "WWWWWWWWWWWWWWWWWWWWWWWW");
  t->setCell(2, 0, "2");
  t->setRowState(2, RowState::NotRead);
  return t;
}

TEST(TSysTableModel, TitlesInTheBoldHeaderRowsBelow) {
  TSysTableModel model;
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
  model.setTable(smallTable());
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Process selector");
  EXPECT_TRUE(model.headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  EXPECT_EQ(model.data(model.index(0, 1)).toString(), "000030");
  // The marked row: grey, tinted, and says why.
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
  EXPECT_FALSE(model.data(model.index(2, 0), Qt::ToolTipRole).toString().isEmpty());
  EXPECT_TRUE(model.data(model.index(2, 0), Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::BackgroundRole).isValid());
}

TEST(AutoFitColumns, WidestTextPlusTenTitleIncluded) {
  TSysTableModel model;
  model.setTable(smallTable());
  QTableView view;
  view.setModel(&model);
  AutoFitColumns(&view);
  // Titles are drawn bold, so they are measured with a bold copy of the header font; the plain
  // font would give a different width.
  QFont bold = view.horizontalHeader()->font();
  bold.setBold(true);
  const QFontMetrics cells(view.font()), titles(bold);
  EXPECT_EQ(view.columnWidth(0), titles.horizontalAdvance("Interrupt") + 10);
  EXPECT_EQ(view.columnWidth(1), cells.horizontalAdvance("WWWWWWWWWWWWWWWWWWWWWWWW") + 10);
  EXPECT_EQ(view.columnWidth(2), titles.horizontalAdvance("X") + 10);
}

// A listing of 65536 entries: the estimate path finds the widest texts.
TEST(AutoFitColumns, LargeTablesFitAsWellAsSmallOnes) {
  auto target = sim::Target::create("single");
  sim::Cpu& cpu = *target->world().cpu(1);
  ASSERT_TRUE(sim::GrowDescriptorTable(cpu, 5000));
  Link link;
  link.DeviceHandle = sim::makeSimChannel(target);
  link.DeviceHandle->open();
  ViewSession s(link, CpuRoute());
  auto table = std::make_shared<DescriptorTableView>(BuildDescriptorTableView(s));
  // A listing cut short would leave rows without text and make the width check below prove little.
  ASSERT_EQ(table->outcome.kind, Outcome::Kind::Done);
  TSysTableModel model;
  model.setTable(table);
  QTableView view;
  view.setModel(&model);
  AutoFitColumns(&view);
  const QFontMetrics cells(view.font());
  for (int c = 0; c < model.columnCount(); ++c) {
    int widest = 0;
    for (int r = 0; r < model.rowCount(); ++r) widest = std::max(widest, cells.horizontalAdvance(model.text(r, c)));
    // At least, not exactly: the loop measures cells only, and a title may be the widest text of
    // its column.
    EXPECT_GE(view.columnWidth(c), widest + 10) << c;
  }
}

TEST(ShowViewLines, StylesBecomeParagraphFormats) {
  QTextEdit edit;
  ShowViewLines(&edit, {{"Title", LineStyle::Title},
                        {"Header", LineStyle::Header},
                        {"Strong", LineStyle::Strong},
                        {"Body\twith tab", LineStyle::Body},
                        {"", LineStyle::Body}});
  QTextDocument* doc = edit.document();
  // The loop below steps through blocks and cases together, so the counts must agree first. The
  // empty last line counts as a block too.
  ASSERT_EQ(doc->blockCount(), 5);
  struct Case {
    Qt::Alignment align;
    bool bold;
    double points;
  };
  const Case cases[] = {{Qt::AlignHCenter, true, 10}, {Qt::AlignHCenter, true, 9}, {Qt::AlignLeft, true, 9},
                        {Qt::AlignLeft, false, 9}, {Qt::AlignLeft, false, 9}};
  QTextBlock b = doc->begin();
  for (const Case& c : cases) {
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, c.align) << b.text().toStdString();
    // An empty paragraph has no fragment to take a character format from, so only its alignment is
    // checked.
    if (!b.text().isEmpty()) {
      const QTextCharFormat f = b.begin().fragment().charFormat();
      EXPECT_EQ(f.fontWeight() >= QFont::Bold, c.bold) << b.text().toStdString();
      EXPECT_EQ(f.fontPointSize(), c.points) << b.text().toStdString();
    }
    b = b.next();
  }
  EXPECT_EQ(doc->toPlainText(), "Title\nHeader\nStrong\nBody\twith tab\n");
  // A second fill replaces the first.
  ShowViewLines(&edit, {{"Only", LineStyle::Body}});
  EXPECT_EQ(edit.document()->toPlainText(), "Only");
}

TEST(BuildProgress, CancelStopsTheListing) {
  auto target = sim::Target::create("single");
  Link link;
  link.DeviceHandle = sim::makeSimChannel(target);
  link.DeviceHandle->open();
  ViewSession s(link, CpuRoute());
  QWidget window;
  BuildProgress progress(&window, "Reading the descriptor table");
  ViewProgress inner = progress.callback();
  int calls = 0;
  s.progress = [&](uint64_t done, uint64_t total) {
    ++calls;
    EXPECT_FALSE(link.LinkIdle());
    // Cancelling before the call to inner lets that same call report it. Progress comes every 8
    // entries, so 64 entries done means the eighth call is the last: row 63 is read and row 64 is
    // not.
    if (done == 64) window.findChild<QProgressDialog*>()->cancel();  // the user presses Cancel
    return inner(done, total);
  };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(calls, 8);
  EXPECT_TRUE(progress.canceled());
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  EXPECT_EQ(v.rowState(63), RowState::Complete);
  EXPECT_EQ(v.rowState(64), RowState::NotRead);
}

}  // namespace
}  // namespace tv
