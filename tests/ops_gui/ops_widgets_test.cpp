// The dialogs of the process and storage operations, driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <unistd.h>

#include "link/link.h"
#include "link/text_parse.h"
#include "ops/process_control.h"
#include "ops/widgets/ops_dialogs.h"
#include "ops/widgets/ops_widgets.h"
#include "settings/selectors.h"
#include "sysviews/sysviews_test_util.h"

namespace tv {
namespace {

// Drives the dialogs and editors from code, without a user, by setting their fields, sending keys
// and clicks, or emitting their signals. The dialog tests compare what a dialog shows with what
// the conversion and estimate functions give for the same input. Tests that need a target create a
// simulated link, put content into its flash first, let the widget load it, and read it back over
// the link after an edit. The pause that flash operations accept is replaced by one that returns
// at once, so these tests do not wait.
const Pause kNoPause = [](int) {};

TEST(OpsDialogs, ObjectPropertiesStartAsTheDefaultsAndKeepWhatTheUserLeft) {
  ObjectPropertiesDialog d;
  EXPECT_EQ(d.windowTitle(), "Object properties");
  // The three edits below take this byte from 0011 1110 to 0101 0110: bit 6 goes on, bits 5 and 3
  // go off, and the others stay.
  EXPECT_EQ(d.values().attributeByte(), 0x3E);
  EXPECT_EQ(d.values().taskIdText, "0");
  d.dplBox()->setCurrentIndex(1);
  d.writableBox()->setChecked(false);
  d.networkBox()->setChecked(true);
  d.taskIdEdit()->setText("1F");
  d.reject();  // closing does not reset
  EXPECT_EQ(d.values().attributeByte(), 0x56);
  // The text is read as hexadecimal, so "1F" is 31.
  EXPECT_EQ(d.values().taskId(), 0x1F);

  BlockParametersDialog b;
  EXPECT_EQ(b.windowTitle(), "Block parameters");
  EXPECT_EQ(b.values().startAddress, "0");
  EXPECT_EQ(b.values().blockLength, "0");
}

TEST(OpsDialogs, ParameterEntryRemembersThePassedParameterOnly) {
  // The callback below holds typed and result by reference, so changing them between calls sets
  // what the next dialog gets and how it ends.
  QString typed;
  int result = QDialog::Accepted;
  std::vector<QString> captions;
  // The callback takes the place of running the dialog. It records the title and the initial text
  // before it types, so captions shows what the user would have seen on opening.
  ProcessParameterEntry entry(nullptr, [&](ParameterEntryDialog& d) {
    captions.push_back(d.windowTitle() + "|" + d.text());
    d.edit()->setText(typed);
    return result;
  });
  typed = "1F";
  EXPECT_EQ(entry.askRun(), 0x1Fu);
  typed = "ABC";
  EXPECT_EQ(entry.askPass(), 0xABCu);
  typed = "zzz";
  result = QDialog::Rejected;
  // A rejected dialog gives no value, and its text "zzz" is not remembered.
  EXPECT_FALSE(entry.askPass());
  EXPECT_EQ(entry.remembered(), "ABC");
  result = QDialog::Accepted;
  typed = "7";
  entry.askPass();
  // The run dialog starts at "0" and its "1F" is not carried over, so the first pass dialog is
  // empty. The second and third both open with "ABC", because the rejection between them changed
  // nothing.
  EXPECT_EQ(captions, (std::vector<QString>{"Run process|0", "Run process with parameter|",
                                            "Run process with parameter|ABC", "Run process with parameter|ABC"}));
}

TEST(OpsDialogs, HexEntriesShowTheValueTheyWillSendAndWarnOnTextThatIsNotHex) {
  struct Case {
    const char* typed;
    bool warnedAs8;  // as a 32-bit parameter
    bool warnedAs4;  // as a task ID
  };
  // Spaces around the digits are accepted, spaces between them are not. The length limit depends
  // on the field: "12345" fits eight digits but not four, and "123456789" fits neither.
  for (const Case& c : {Case{"1F", false, false}, Case{" abc ", false, false}, Case{"xyz 1", true, true},
                        Case{"", true, true}, Case{"123456789", true, true}, Case{"12345", false, true},
                        Case{"12 34", true, true}}) {
    ParameterEntryDialog d("Run process", "Run parameter:", "0");
    d.edit()->setText(QString::fromLatin1(c.typed));
    // The expected ending comes from the conversion function itself, so the note has to agree with
    // the converted value even for text that is not a number.
    const QString sends = QString::fromStdString(Hex(ProcessParameter(c.typed), 8));
    EXPECT_TRUE(d.note()->text().endsWith(sends)) << c.typed << ": " << d.note()->text().toStdString();
    EXPECT_EQ(d.note()->text().startsWith("Not a hexadecimal number"), c.warnedAs8) << c.typed;

    ObjectPropertiesDialog o;
    o.taskIdEdit()->setText(QString::fromLatin1(c.typed));
    // The same rule for the task ID, shown with four digits.
    const QString task = QString::fromStdString(Hex(o.values().taskId(), 4));
    EXPECT_TRUE(o.taskIdNote()->text().endsWith(task)) << c.typed << ": " << o.taskIdNote()->text().toStdString();
    EXPECT_EQ(o.taskIdNote()->text().startsWith("Not a hexadecimal number"), c.warnedAs4) << c.typed;
  }
}

TEST(OpsDialogs, ProgressWindowSaysWhenATransferTakesOverAMinute) {
  ProgressWindow w;
  bool binary = false;
  int32_t block = 256;
  // Reads the mode and block size through references at the time of the call, so each case must
  // set both before it reports progress.
  w.noteFor = [&](uint64_t total) { return SlowTransferNote(total, binary, block); };
  struct Case {
    uint64_t total;
    bool binaryMode;
    int32_t blockSize;
    bool said;
  };
  // Size and speed both count: 16 MiB (16,777,216 bytes) is slow even with the largest binary
  // block, while 1 MiB with that block, or 64 KiB as text, stays within the minute.
  for (const Case& c : {Case{16u << 20, false, 256, true}, Case{64u << 10, false, 256, false},
                        Case{16u << 20, true, Link::MaxBlockSize(true), true},
                        Case{1u << 20, true, Link::MaxBlockSize(true), false}}) {
    binary = c.binaryMode;
    block = c.blockSize;
    w.start("Saving object to the file: x");
    // The total arrives with the first progress report, not with the start, so the note can be
    // decided only now.
    w.progress()(0, c.total);
    // Asks whether the note would be visible inside its window, which does not depend on the
    // window being on screen.
    EXPECT_EQ(w.note()->isVisibleTo(&w), c.said) << c.total << " " << c.blockSize;
    if (c.said) {
      EXPECT_TRUE(w.note()->text().contains("the largest binary block")) << w.note()->text().toStdString();
      EXPECT_TRUE(w.note()->text().contains(c.binaryMode ? "binary mode" : "text mode"));
    }
    w.finish();
  }
  // The largest binary block is the quickest way.
  EXPECT_LT(EstimateTransferSeconds(16u << 20, true, Link::MaxBlockSize(true)),
            EstimateTransferSeconds(16u << 20, true, 256));
  // The block size is equal on both sides, so the mode alone makes the difference.
  EXPECT_LT(EstimateTransferSeconds(16u << 20, true, 256), EstimateTransferSeconds(16u << 20, false, 256));
}

TEST(OpsDialogs, ProgressWindowMovesAndCancelStopsTheTransferBetweenBlocks) {
  test::SimLink s;
  ProgressWindow w;
  w.start(QString::fromStdString(SaveObjectProgressCaption("x.bin")));
  EXPECT_EQ(w.windowTitle(), "Saving object to the file: x.bin");
  // The process ID in the name keeps test runs going on at the same time from writing to one file.
  const auto path = (std::filesystem::temp_directory_path() / ("tessvane-ops-gui-" + std::to_string(getpid()))).string();
  TransferProgress moving = w.progress();
  int blocks = 0;
  const TransferResult r = SaveObjectToFile(s.link, CpuRoute(), 0x20, path, [&](uint64_t d, uint64_t t) {
    // The answer is taken before the click, so the second call still lets the transfer go on. The
    // third call sees the cancellation and stops it.
    const bool go = moving(d, t);
    if (++blocks == 2) QTest::mouseClick(w.cancelButton(), Qt::LeftButton);  // the user presses Cancel
    return go;
  });
  // The reports come at 256, 512 and 768 of 1024 bytes. The click falls in the second, so the bar
  // ends at 768.
  EXPECT_EQ(w.bar()->value(), 768);
  EXPECT_EQ(w.bar()->maximum(), 1024);
  EXPECT_EQ(r.stage, TransferStage::Cancelled);
  EXPECT_EQ(r.done, 768u);  // the block after the press was the last
  w.finish();
  EXPECT_FALSE(w.isVisible());
  // The cancelled save may leave the blocks it wrote, so the file is removed here.
  std::filesystem::remove(path);
}

TEST(OpsWidgets, AutorunEditorSaysWhenTheListCouldNotBeReadWhole) {
  test::SimLink s;
  const PredefinedSelectors selectors;
  // The list has to be in flash before the editor loads it. Two entries are needed so that one can
  // be read and the other fail.
  WriteAutorunBlock(s.link, selectors,
                    BuildAutorunImage({{"Monitor", "01", "00000017", "Yes"}, {"Calc", "02", "00001000", "No"}}).bytes,
                    kNoPause);
  std::vector<std::string> log;
  AutorunEditor editor(s.link, selectors, [&](const std::string& l) { log.push_back(l); }, [] { return true; },
                       kNoPause);
  editor.load();
  // A complete read logs nothing, so the single line expected later must come from the failed one.
  EXPECT_TRUE(log.empty());
  // The read of the second entry goes unanswered: the list shown ends before it.
  sim::Fault drop;
  drop.kind = sim::FaultKind::Drop;
  drop.word = "RO";
  s.target->setRecurringFault(drop, 2);
  editor.load();
  // The fault is recurring, so it is lifted as soon as the load is over.
  s.target->clearFaults();
  // The entry read before the failure stays in the grid instead of being thrown away with the
  // rest.
  EXPECT_EQ(editor.grid()->item(0, 0)->text(), "Monitor");
  ASSERT_EQ(log.size(), 1u);
  // Finding the text at position 0 makes this a test of how the line begins.
  EXPECT_EQ(log[0].rfind("Failed at RO: a read of the flash data array failed", 0), 0u) << log[0];
}

TEST(OpsWidgets, AutorunEditorWritesEveryKindOfEdit) {
  test::SimLink s;
  const PredefinedSelectors selectors;
  WriteAutorunBlock(s.link, selectors, BuildAutorunImage({{"Monitor", "01", "00000017", "Yes"}}).bytes, kNoPause);
  // Held by reference in the editor's confirmation callback, so the test can refuse one commit and
  // accept the next.
  bool agree = true;
  std::vector<std::string> log;
  AutorunEditor editor(s.link, selectors, [&](const std::string& l) { log.push_back(l); }, [&] { return agree; },
                       kNoPause);
  editor.load();
  ASSERT_EQ(editor.grid()->rowCount(), 1);
  EXPECT_EQ(editor.grid()->item(0, 0)->text(), "Monitor");
  EXPECT_EQ(editor.grid()->item(0, 3)->text(), "Yes");

  editor.commit();  // nothing changed: nothing written
  EXPECT_FALSE(editor.wrote());

  editor.load();
  // Emitted directly in place of a mouse double-click; column 3 is Run.
  emit editor.grid()->cellDoubleClicked(0, 3);  // toggling Run alone is a change
  EXPECT_EQ(editor.grid()->item(0, 3)->text(), "No");
  agree = false;
  editor.commit();
  // A refused commit writes nothing but keeps the edit: the next commit, with no new change, has
  // to write this same toggle.
  EXPECT_FALSE(editor.wrote());
  agree = true;
  editor.commit();
  ASSERT_TRUE(editor.wrote());
  EXPECT_TRUE(editor.lastWrite().outcome.done());
  EXPECT_TRUE(log.empty());
  // Read back over the link rather than from the grid, so it shows what reached the flash.
  EXPECT_EQ(ReadAutorunList(s.link, selectors).rows.at(0).run, "No");

  // A new row by the down arrow, a name typed into it.
  editor.load();
  QTest::keyClick(&editor, Qt::Key_Down);
  ASSERT_EQ(editor.grid()->rowCount(), 2);
  // A name of 57 characters is over the limit. The cell goes back to empty and the status says
  // why, so the error does not wait for the commit.
  editor.grid()->item(1, 0)->setText(QString(57, 'x'));
  EXPECT_TRUE(editor.grid()->item(1, 0)->text().isEmpty());  // refused when typed
  EXPECT_FALSE(editor.status().isEmpty());
  editor.grid()->item(1, 0)->setText("Calc");
  editor.grid()->item(1, 1)->setText("02");
  editor.grid()->item(1, 2)->setText("5");
  editor.commit();
  const auto rows = ReadAutorunList(s.link, selectors).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "Calc");
  // The "5" typed above is stored padded to eight digits.
  EXPECT_EQ(rows[1].parameter, "00000005");
}

TEST(OpsWidgets, FilesBoxListsTheFilesAndEnablesTheMenuOnASelection) {
  test::SimLink s;
  SaveObjectToFlash(s.link, CpuRoute(), "000020", "first", {}, kNoPause);
  SaveObjectToFlash(s.link, CpuRoute(), "000020", "second", {}, kNoPause);
  uint8_t sink[256];
  // Reads until nothing is left, so that late replies to the two saves are not taken for the
  // answer to the file list request.
  while (s.link.DeviceHandle->read(sink, sizeof sink)) {
  }
  FlashFilesBox box;
  EXPECT_TRUE(box.refresh(s.link, CpuRoute()).outcome.done());
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.item(1)->text(), "second");
  QMenu* menu = box.menu();
  ASSERT_EQ(menu->actions().size(), 4);
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  // The last action does not depend on a selected file, unlike the first.
  EXPECT_TRUE(menu->actions()[3]->isEnabled());
  box.item(1)->setSelected(true);
  // Fetched again after the selection, because the enabled states are to match the selection at
  // the time of the call.
  menu = box.menu();
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  QString requested;
  // The box hands the name of the selected file to its listener through this signal.
  QObject::connect(&box, &FlashFilesBox::deleteRequested, [&](const QString& n) { requested = n; });
  menu->actions()[1]->trigger();
  EXPECT_EQ(requested, "second");
}

TEST(OpsWidgets, AutorunEditorIsReadableAtFirstOpeningAndRunTakesOnlyYesOrNo) {
  test::SimLink s;
  const PredefinedSelectors selectors;
  WriteAutorunBlock(s.link, selectors,
                    BuildAutorunImage({{"Demo16", "01", "00000000", "Yes"},
                                       {"Demo32", "02", "00000017", "No"},
                                       {"TimerServiceWithAVeryLongProcessName", "01", "0", "Yes"}})
                        .bytes,
                    kNoPause);
  // There is no log callback, and the confirmation refuses, so nothing can be written from here.
  AutorunEditor editor(s.link, selectors, {}, [] { return false; }, kNoPause);
  editor.load();
  editor.show();
  // Column and viewport widths are meaningful only after the shown window has been laid out.
  QApplication::processEvents();
  QTableWidget* g = editor.grid();
  ASSERT_EQ(g->rowCount(), 3);
  const QFontMetrics fm = g->fontMetrics();
  // Every text fits its column, and the columns fit the grid.
  for (int c = 0; c < 4; ++c) {
    // Strictly greater, so there is some room beside the text; the long process name above is the
    // hard case.
    EXPECT_GT(g->columnWidth(c), fm.horizontalAdvance(g->horizontalHeaderItem(c)->text())) << c;
    for (int r = 0; r < g->rowCount(); ++r)
      EXPECT_GT(g->columnWidth(c), fm.horizontalAdvance(g->item(r, c)->text())) << r << "," << c;
  }
  int total = 0;
  for (int c = 0; c < 4; ++c) total += g->columnWidth(c);
  // The columns together must not exceed the visible area, or the grid would need to scroll
  // sideways.
  EXPECT_LE(total, g->viewport()->width());

  // Typing into "Run" changes nothing; a double-click toggles it.
  for (int r = 0; r < g->rowCount(); ++r) EXPECT_FALSE(g->item(r, 3)->flags() & Qt::ItemIsEditable) << r;
  g->setCurrentCell(0, 3);
  g->editItem(g->item(0, 3));
  QApplication::processEvents();
  // If a widget has the focus, it gets the keys as an open cell editor would. The grid gets them
  // afterwards too, which covers editing started by typing.
  if (QWidget* editor = QApplication::focusWidget()) {
    QTest::keyClicks(editor, "maybe");
    QTest::keyClick(editor, Qt::Key_Return);
  }
  QTest::keyClicks(g, "maybe");
  QApplication::processEvents();
  EXPECT_EQ(g->item(0, 3)->text(), "Yes");
  // Checked before the double-click, which is a real change.
  EXPECT_FALSE(editor.list().changed());
  emit g->cellDoubleClicked(0, 3);
  EXPECT_EQ(g->item(0, 3)->text(), "No");
}

}  // namespace
}  // namespace tv
