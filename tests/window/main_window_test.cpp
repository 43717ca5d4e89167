// The main window: start-up, the command list as drawn, dispatch, the
// settings commands and their entry dialogs, the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <set>

#include "window/gui_test_util.h"
#include "window/command_box.h"
#include "window/entry_dialog.h"
#include "link/text_parse.h"
#include "window/features.h"
#include "window/main_window.h"
#include "browser/widgets/object_browser.h"
#include "ops/widgets/ops_feature.h"
#include "shell/window_placement.h"
#include "sim/sim_channel.h"

namespace tv {
namespace {

using test::ModalDriver;
using test::readFile;
using test::TempDir;
using test::writeFile;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::resetSharedTargets(); }
  void TearDown() override {
    // The window is destroyed before the targets are reset, so none is reset while the window may
    // still have it open.
    form_.reset();
    sim::resetSharedTargets();
  }

  // Without an argument the device comes from the settings file; a given one applies to this
  // window only. The new window is built before the assignment destroys an earlier one, so a test
  // that opens several in turn should reset form_ in between.
  TMainForm& open(std::optional<std::string> device = std::nullopt) {
    MainFormOptions o;
    o.settingsFile = ini_;
    o.device = std::move(device);
    form_ = std::make_unique<TMainForm>(o);
    // The tests run the supervisor by hand.
    form_->mainTimer()->stop();
    return *form_;
  }

  // The row of the command list whose number is `number` (the first header for 0).
  int rowOf(int number) const { return form_->cmdBox()->rowOf(number); }

  // Selects the line of command `number` and presses Enter on it.
  void run(int number) {
    // Returns only after any modal dialog of the command has closed, so its answers must be queued
    // with the driver first.
    TCommandBox* box = form_->cmdBox();
    box->setCurrentRow(rowOf(number));
    QTest::keyClick(box, Qt::Key_Return);
  }

  QString lineText(int number) { return QString::fromStdString(form_->commandLine(number).text); }

  // Answers the next text-entry dialog with `text` (OK) and records its caption, prompt and pre-filled text.
  ModalDriver::Action answer(const QString& text, QStringList* seen = nullptr) {
    // The text is captured by value because the action runs later, but seen is a pointer and must
    // outlive the dialog. The three strings are recorded before setText() overwrites the
    // pre-filled one.
    return [text, seen](QWidget* w) {
      auto* dlg = qobject_cast<TEntryDlg*>(w);
      ASSERT_NE(dlg, nullptr);
      if (seen) *seen << dlg->windowTitle() << dlg->prompt() << dlg->text();
      dlg->setText(text);
      dlg->accept();
    };
  }

  TempDir dir_;
  // Initialized from dir_, which therefore has to be declared above it.
  std::string ini_ = dir_.file("Tessvane.ini");
  std::unique_ptr<TMainForm> form_;
};

TEST_F(MainWindowTest, StartsWithTheDesignLayoutAndNothingToShow) {
  MainFormOptions o;
  o.settingsFile = ini_;
  // Built here and not through open(), which would stop the main timer whose running state is
  // checked below.
  TMainForm form(o);
  // The window's own lines: two headers, the settings, 27, 28 and 29.
  EXPECT_EQ(form.cmdBox()->count(), 13);
  InstallFeatures(form);
  EXPECT_EQ(form.windowTitle(), "Tessvane");
  EXPECT_TRUE(form.mainTimer()->isActive());
  EXPECT_EQ(form.mainTimer()->interval(), 500);
  EXPECT_FALSE(form.refTimer()->isActive());
  EXPECT_EQ(form.refTimer()->interval(), 1000);
  // The features bring 21 more rows than the 13 before: the 18 commands numbered 9 to 26 and three
  // further rows.
  EXPECT_EQ(form.cmdBox()->count(), 34);
  EXPECT_TRUE(form.grid()->isHidden());
  EXPECT_TRUE(form.rEdit()->isHidden());
  EXPECT_TRUE(form.filesBox()->isHidden());
  EXPECT_EQ(form.tree()->topLevelItemCount(), 0);
  EXPECT_EQ(form.supervisor().ConnectionState, Disconnected);
  // Without a settings file: binary mode off, interval 1, 256 bytes, no device.
  EXPECT_FALSE(form.link().BinaryMode);
  EXPECT_EQ(form.link().BlockSize, 256);
  EXPECT_EQ(form.supervisor().deviceId, "");
  EXPECT_EQ(form.selectors(), PredefinedSelectors{});
  EXPECT_TRUE(form.instructionSets().empty());
  // The design bounds, as far as the screen can hold them.
  std::vector<WindowRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    screens.push_back({a.x(), a.y(), a.width(), a.height()});
  }
  // The expected bounds come from the same placement function with a default rectangle, so the
  // check holds for whatever screen the tests run on.
  const WindowRect r = PlaceOnScreens(WindowRect{}, screens);
  EXPECT_EQ(form.geometry(), QRect(r.left, r.top, r.width, r.height));
}

// The stored settings come to the link as the command-line tool takes them:
// the one rule of the workspace, the same lines for the values it replaces.
TEST_F(MainWindowTest, StoredSettingsApplyAsTheCommandLineToolAppliesThem) {
  // The first text combines binary mode with a negative block size and an interval of 99, the
  // second text mode with a block size of 40000 and an interval of 7.
  const std::string stored[] = {
      "[Transfer]\nRAW Data=1\n[Settings]\nBlock size=-5\nRefresh interval=99\n",
      "[Transfer]\nRAW Data=0\n[Settings]\nBlock size=40000\nRefresh interval=7\n",
  };
  for (const std::string& text : stored) {
    writeFile(ini_, text);
    Settings settings;
    ASSERT_TRUE(settings.loadFile(ini_, WindowRect{}));
    // A workspace without a window applies the same settings and supplies the expected values. Its
    // returned lines, each ended by a line break, must equal the whole log of the window.
    Workspace reference;
    std::string expectedLog;
    for (const std::string& line : reference.applySettings(settings)) expectedLog += line + "\n";
    TMainForm& form = open();
    EXPECT_EQ(form.link().BinaryMode, reference.link.BinaryMode) << text;
    EXPECT_EQ(form.link().BlockSize, reference.link.BlockSize) << text;
    EXPECT_EQ(form.refreshInterval(), reference.refreshInterval) << text;
    // The interval is kept in seconds, the timer's in milliseconds.
    EXPECT_EQ(form.refTimer()->interval(), reference.refreshInterval * 1000) << text;
    EXPECT_EQ(form.messageLog().text(), expectedLog) << text;
    // Dropped at the end of each round, since open() would otherwise build the next window while
    // this one still exists.
    form_.reset();
  }
}

TEST_F(MainWindowTest, WithoutADeviceNothingIsOpenedAndNoConnectionsIsShown) {
  TMainForm& form = open();
  for (int i = 0; i < 3; ++i) form.MainTimerTimer();
  EXPECT_EQ(form.supervisor().ConnectionState, Disconnected);
  EXPECT_EQ(form.mainStatus()->text(), "No connections");
  EXPECT_FALSE(form.link().isOpen());
  // An empty trace shows that the three ticks caused no traffic.
  EXPECT_EQ(form.traceLog().totalLines(), 0u);
}

TEST_F(MainWindowTest, ListDrawsUnavailableCommandsGreyAndRecordsTheirFlags) {
  TMainForm& form = open();
  InstallFeatures(form);
  form.show();
  TCommandBox* box = form.cmdBox();
  // With no current row, no line is drawn in selection colours, which would spoil the search for
  // grey and black pixels.
  box->setCurrentRow(-1);
  // Grabbing the viewport paints the rows, and that painting is what fills EnabledCommands for the
  // checks at the end.
  const QImage image = box->viewport()->grab().toImage();
  const QColor grey = QColor::fromRgb(kUnavailableColor);
  // True when at least one pixel of the row satisfies the condition. The bounds are cut to the
  // image because a row can lie partly or wholly below the visible area.
  auto rowHas = [&](int row, auto pred) {
    const QRect rect = box->visualItemRect(box->item(row));
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
      for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
        if (pred(image.pixelColor(x, y))) return true;
      }
    }
    return false;
  };
  // The match is exact, so blended pixels at the edges of letters count neither as grey nor as
  // black.
  auto isGrey = [&](const QColor& c) { return c == grey; };
  auto isBlack = [](const QColor& c) { return c == QColor(Qt::black); };
  // Disconnected: 9 and 27 grey, 1 and 29 black.
  EXPECT_TRUE(rowHas(rowOf(9), isGrey));
  EXPECT_FALSE(rowHas(rowOf(9), isBlack));
  EXPECT_TRUE(rowHas(rowOf(27), isGrey));
  EXPECT_TRUE(rowHas(rowOf(29), isBlack));
  EXPECT_FALSE(rowHas(rowOf(29), isGrey));
  EXPECT_TRUE(rowHas(rowOf(1), isBlack));
  // Drawing the list set the flags.
  EXPECT_TRUE(form.EnabledCommands[29]);
  EXPECT_TRUE(form.EnabledCommands[1]);
  EXPECT_FALSE(form.EnabledCommands[27]);
  // Number 0 belongs to the headers and so is never an enabled command.
  EXPECT_FALSE(form.EnabledCommands[0]);
}

TEST_F(MainWindowTest, LiveTextsChangeAtOnce) {
  TMainForm& form = open(std::string("sim"));
  // No tick has run yet, so the line shows the chosen device and not a connected one.
  EXPECT_EQ(lineText(3), "Use USB device sim");
  EXPECT_EQ(lineText(5), "Binary data transfer mode: NO");
  run(CmdBinaryMode);
  EXPECT_TRUE(form.link().BinaryMode);
  EXPECT_EQ(lineText(5), "Binary data transfer mode: YES");
  run(CmdBinaryMode);
  EXPECT_EQ(lineText(5), "Binary data transfer mode: NO");

  EXPECT_EQ(lineText(7), "Autorefresh: NO");
  run(CmdAutorefresh);
  EXPECT_EQ(lineText(7), "Autorefresh: YES");
  // The command switches the timer along with the text: both have to change together, here and
  // when it is turned off.
  EXPECT_TRUE(form.refTimer()->isActive());
  run(CmdAutorefresh);
  EXPECT_EQ(lineText(7), "Autorefresh: NO");
  EXPECT_FALSE(form.refTimer()->isActive());
}

// ----- dispatch -----

// The features' commands as they register them (lines, rules, menu items),
// taken from a window that has them; the dispatch tests attach runs of
// their own to them.
std::vector<CommandSpec> FeatureCommands(const std::string& settingsFile) {
  // The helper window lives only inside this function. The specs are copied out by value, so they
  // stay usable after it is gone, and its main timer is stopped so that it does not act on its
  // own.
  MainFormOptions o;
  o.settingsFile = settingsFile;
  TMainForm full(o);
  full.mainTimer()->stop();
  InstallFeatures(full);
  std::vector<CommandSpec> out;
  for (const CommandSpec& spec : full.commands().specs())
    if (spec.number >= 9 && spec.number <= 26) out.push_back(spec);
  return out;
}

class DispatchTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // The helper window gets a settings file of its own, which keeps ini_ untouched for the window
    // under test.
    features_ = FeatureCommands(dir_.file("features.ini"));
    // Numbers 9 to 26 make 18 commands. If a feature fails to register one, the setup stops here
    // and not in some later lookup.
    ASSERT_EQ(features_.size(), 18u);
    TMainForm& form = open();
    for (const CommandSpec& spec : features_) {
      // Left free for the tests that need an unregistered feature command, either to attach their
      // own run or as a template.
      if (spec.number == CmdViewAsPso) continue;
      const int n = spec.number;
      // The attached run only records its number, so ran_ shows which commands ran, how often and
      // in what order.
      ASSERT_TRUE(form.registerCommand(spec, [this, n] { ran_.push_back(n); }));
    }
  }
  const CommandSpec& feature(int number) const {
    for (const CommandSpec& spec : features_)
      if (spec.number == number) return spec;
    // There is no spec to return a reference to, so an unknown number ends the test with an
    // exception.
    throw std::out_of_range("no command " + std::to_string(number));
  }
  std::vector<CommandSpec> features_;
  std::vector<int> ran_;
};

TEST_F(DispatchTest, TakenAndInvalidNumbersAreRefused) {
  // The window's own numbers, a feature's registered twice, headers and numbers out of range.
  for (int n : {0, 1, 8, 27, 28, 29, 13, -1, kCommandNumbers}) {
    // The template is the one feature command that is not registered. With a new id and no menu
    // items, its number is the only thing left that can clash, so a refusal is due to the number.
    CommandSpec spec = feature(CmdViewAsPso);
    spec.id = "again";
    spec.number = n;
    spec.tree.reset();
    spec.table.reset();
    EXPECT_FALSE(form_->registerCommand(spec, [] {})) << n;
  }
  // A new number is a new line of its group.
  CommandSpec added = CommandSpec::Line("added", 30, "Added", CommandGroup::Other);
  EXPECT_TRUE(form_->registerCommand(added, [] {}));
  // The new line goes to the end of its group, directly below Exit.
  EXPECT_EQ(rowOf(30), rowOf(CmdExit) + 1);
}

TEST_F(DispatchTest, HeadersAndGreyCommandsDoNothing) {
  TMainForm& form = *form_;
  // Disconnected, nothing selected: every command 9..26 is unavailable.
  for (int row = 0; row < form.cmdBox()->count(); ++row) {
    // Each row carries its command number as item data, 0 for a header. The window's own commands
    // are skipped because they can be available while disconnected, and some open a dialog that
    // would block the loop.
    const int n = form.cmdBox()->item(row)->data(TCommandBox::kNumberRole).toInt();
    if (n != 0 && !(n >= 9 && n <= 26)) continue;
    form.cmdBox()->setCurrentRow(row);
    QTest::keyClick(form.cmdBox(), Qt::Key_Return);
    const QRect rect = form.cmdBox()->visualItemRect(form.cmdBox()->item(row));
    // Both ways of starting a command are tried on each row, so neither may bypass the
    // availability check.
    QTest::mouseDClick(form.cmdBox()->viewport(), Qt::LeftButton, {}, rect.center());
  }
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(form.messageLog().text(), "");
}

TEST_F(DispatchTest, AvailableCommandsRunTheirOperationByEnterAndDoubleClick) {
  TMainForm& form = *form_;
  // A connected CPU with an active process selected, a file listed and selected.
  form.supervisor().ConnectionState = Connected;
  QTreeWidgetItem* cpu = form.addNode(nullptr, BuildCpuBranch(1));
  QTreeWidgetItem* processes = cpu->child(5);
  QTreeWidgetItem* process = form.addNode(processes, TreeNode{"shell [active]", NodeProcess, 0x21, 0x40, {}, ProcessState::Active});
  form.tree()->setCurrentItem(process);
  form.filesBox()->addItem("boot.bin");
  form.filesBox()->show();
  form.filesBox()->setCurrentRow(0);

  // Missing from the set are 13 to 17 and 20. Those of them that the loop tries must stay silent
  // with this selection.
  const std::set<int> expected = {9, 10, 11, 12, 18, 19, 21, 22, 23, 24, 25, 26};
  for (int n = 9; n <= 26; ++n) {
    if (n == CmdViewAsPso) continue;
    ran_.clear();
    run(n);
    // The rectangle is taken after run(), because making a row current can scroll the list and
    // move it.
    const QRect rect = form.cmdBox()->visualItemRect(form.cmdBox()->item(rowOf(n)));
    QTest::mouseDClick(form.cmdBox()->viewport(), Qt::LeftButton, {}, rect.center());
    if (expected.count(n)) {
      // One entry for Enter and one for the double click. Clearing ran_ in each round keeps the
      // commands apart.
      EXPECT_EQ(ran_, (std::vector<int>{n, n})) << n;
    } else {
      EXPECT_TRUE(ran_.empty()) << n;
    }
  }
}

TEST_F(DispatchTest, AnOperationNotBuiltYetSaysSoInTheLog) {
  MainFormOptions o;
  o.settingsFile = ini_;
  // A second window is needed: in form_ this number was taken during setup, and registering it
  // again would be refused.
  TMainForm form(o);
  form.mainTimer()->stop();
  // The line is registered, with nothing that runs it.
  ASSERT_TRUE(form.registerCommand(feature(CmdSaveMemoryBlock), std::function<void()>()));
  QTreeWidgetItem* cpu = form.addNode(nullptr, BuildCpuBranch(1));
  form.tree()->setCurrentItem(cpu);
  form.cmdBox()->setCurrentRow(form.cmdBox()->rowOf(CmdSaveMemoryBlock));
  QTest::keyClick(form.cmdBox(), Qt::Key_Return);
  EXPECT_EQ(form.messageLog().text(), "\"Save memory block to file\" is not available in this build.\n");
}

TEST_F(DispatchTest, ViewAsPsoShowsTheSelectedDescriptorRow) {
  TMainForm& form = *form_;
  std::vector<uint32_t> shown;
  // The run reads the first cell of the current grid row as hexadecimal, so shown records which
  // selector the command would act on.
  form.registerCommand(feature(CmdViewAsPso), [&] {
    shown.push_back(static_cast<uint32_t>(HexToInt64(form.gridCell(form.gridCurrentRow(), 0).toStdString())));
  });
  form.supervisor().ConnectionState = Connected;
  QTreeWidgetItem* cpu = form.addNode(nullptr, BuildCpuBranch(2));
  form.tree()->setCurrentItem(cpu->child(1));  // "Descriptos table"
  // Row 0 of the model holds the column titles, which is why the listing below names no object for
  // it.
  QStandardItemModel model(3, 2);
  const char* cells[3][2] = {{"Selector", "Type"}, {"00002F", "Free segment"}, {"000030", "Object"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) model.setItem(r, c, new QStandardItem(cells[r][c]));
  // Shown as a listing of selectors: the rows say what they list.
  TableLook listing;
  // Tells for a row which selector it lists and whether that is an object. Row 1 gives 0x2F with
  // false, row 2 gives 0x30 with true, and only the latter makes the command available.
  listing.listedObject = [](int row) -> std::optional<ListedObject> {
    if (row == 1) return ListedObject{0x2F, false};
    if (row == 2) return ListedObject{0x30, true};
    return std::nullopt;
  };
  form.showTableModel(&model, listing);
  QTableView* grid = form.grid();
  grid->setCurrentIndex(model.index(1, 0));
  run(CmdViewAsPso);  // not an object: grey
  EXPECT_TRUE(shown.empty());
  grid->setCurrentIndex(model.index(2, 0));
  run(CmdViewAsPso);
  EXPECT_EQ(shown, (std::vector<uint32_t>{0x30}));
}

TEST_F(DispatchTest, RefreshAndAutoRefreshRerunTheViewOnShow) {
  TMainForm& form = *form_;
  int views = 0, trees = 0;
  // Two counters tell the tree refresh from the view refresh.
  form.setTreeRefresh([&] { ++trees; });
  form.setViewRefresh([&] { ++views; });
  // Not connected: 28 is grey, and the timer does nothing.
  run(CmdRefresh);
  run(CmdAutorefresh);
  // The handler is called directly, so the test does not wait for the interval. Auto-refresh is on
  // by now, which leaves the missing connection as the reason for doing nothing.
  form.RefTimerTimer();
  EXPECT_EQ(views, 0);
  form.supervisor().ConnectionState = Connected;
  { BusyLease drained(form.link()); }  // idle once the first drain is over
  form.RefTimerTimer();
  EXPECT_EQ(views, 1);
  // A timer tick reruns the view but leaves the tree alone; the Refresh command below reruns both.
  EXPECT_EQ(trees, 0);
  run(CmdRefresh);
  EXPECT_EQ(views, 2);
  EXPECT_EQ(trees, 1);
  // Auto-refresh off, or an operation in progress: nothing.
  {
    // The lease marks the link as busy until the end of the block, so this tick must be skipped.
    BusyLease operation(form.link());
    form.RefTimerTimer();
  }
  // Switches auto-refresh off. The count of 2 below covers this tick and the one under the lease.
  run(CmdAutorefresh);
  form.RefTimerTimer();
  EXPECT_EQ(views, 2);
  // Hiding the views forgets what was on show.
  run(CmdAutorefresh);
  // Auto-refresh is on again, so only the forgotten view can stop the tick. The Refresh command
  // still reruns the tree, which brings trees to 2.
  form.hideDataViews();
  form.RefTimerTimer();
  run(CmdRefresh);
  EXPECT_EQ(views, 2);
  EXPECT_EQ(trees, 2);
}

TEST_F(DispatchTest, PcieCommandExplainsThatThereIsNoPcieTransport) {
  ModalDriver driver;
  QString text;
  driver.then([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    // The text is copied while the box is open and compared after run() has returned.
    text = box->text();
    box->accept();
  });
  run(CmdUsePcieDevice);
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(driver.unexpected(), 0);
  EXPECT_TRUE(text.contains("no PCIe transport")) << text.toStdString();
  EXPECT_EQ(form_->supervisor().ConnectionState, Disconnected);
}

TEST_F(DispatchTest, ExitClosesTheWindow) {
  // Shown first, as otherwise the check that the window is no longer visible would hold without
  // the command doing anything.
  form_->show();
  run(CmdExit);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_FALSE(form_->mainTimer()->isActive());
  // Leaving through the command writes the settings file just as closing does.
  EXPECT_NE(readFile(ini_).find("[Position]"), std::string::npos);
}

// ----- entry dialogs -----

TEST_F(MainWindowTest, RefreshIntervalTakesOneToSixty) {
  TMainForm& form = open();
  ModalDriver driver;
  QStringList seen;
  // Five answers for the five runs below: each dialog shown uses up one, in this order. An
  // additional dialog would be counted as unexpected.
  driver.then(answer("30", &seen)).then(answer("0")).then(answer("61")).then(answer("abc")).then(answer("60"));
  run(CmdRefreshInterval);
  // The pre-filled text is the interval in use, 1 by default.
  EXPECT_EQ(seen, (QStringList{"Refresh interval", "New value in sec.", "1"}));
  EXPECT_EQ(form.refreshInterval(), 30);
  EXPECT_EQ(form.refTimer()->interval(), 30000);
  EXPECT_EQ(lineText(6), "Refresh interval: 30s.");
  run(CmdRefreshInterval);  // 0: ignored
  EXPECT_EQ(form.refreshInterval(), 30);
  run(CmdRefreshInterval);  // 61: ignored
  EXPECT_EQ(form.refreshInterval(), 30);
  run(CmdRefreshInterval);  // unreadable: 1
  // Text that cannot be read is not ignored like 0 or 61; it sets the interval to 1, replacing the
  // 30.
  EXPECT_EQ(form.refreshInterval(), 1);
  run(CmdRefreshInterval);
  EXPECT_EQ(form.refreshInterval(), 60);
  EXPECT_EQ(form.refTimer()->interval(), 60000);
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(driver.unexpected(), 0);

  // Cancel changes nothing.
  driver.then([](QWidget* w) {
    auto* dlg = qobject_cast<TEntryDlg*>(w);
    dlg->setText("5");
    dlg->reject();
  });
  run(CmdRefreshInterval);
  EXPECT_EQ(form.refreshInterval(), 60);
}

TEST_F(MainWindowTest, BlockSizeRulesWithMessagesForSizesTheLinkCannotCarry) {
  TMainForm& form = open();
  ModalDriver driver;
  QStringList seen;
  QString message;
  // Used for each expected message. The text is cleared before later uses, so an old message
  // cannot satisfy a new check.
  auto messageBox = [&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    message = box->text();
    box->accept();
  };
  driver.then(answer("-5", &seen));
  run(CmdBlockSize);
  EXPECT_EQ(seen, (QStringList{"Transmission block size", "Size in bytes :", "256"}));
  // A negative size selects 256 without a message. No action is queued for one, so a message box
  // would raise the unexpected count checked at the end.
  EXPECT_EQ(form.link().BlockSize, 256);

  driver.then(answer("40000"));
  run(CmdBlockSize);
  // 40000 is replaced by 2048, again without a message, unlike 32768 further down.
  EXPECT_EQ(form.link().BlockSize, 2048);
  EXPECT_EQ(lineText(8), "Data block size: 2048 bytes");

  // The list shows the size in use: a size the mode cannot carry moves the largest block that fits.
  form.link().BlockSize = 20000;
  // Size and mode are set directly on the link, past the dialog and its rules, to get a block that
  // binary mode takes and text mode does not.
  form.link().BinaryMode = true;
  EXPECT_EQ(lineText(8), "Data block size: 20000 bytes");
  run(CmdBinaryMode);  // off: text mode carries at most 10474 bytes
  EXPECT_EQ(lineText(8), "Data block size: " + QString::number(Link::MaxBlockSize(false)) + " bytes");
  // Put back so that the next check can show a refused size leaving the value in use unchanged.
  form.link().BlockSize = 2048;

  driver.then(answer("0")).then(messageBox);
  run(CmdBlockSize);
  // Zero is refused with a message and the 2048 stays, where -5 above was replaced by a default.
  EXPECT_EQ(form.link().BlockSize, 2048);
  EXPECT_TRUE(message.contains("0 bytes")) << message.toStdString();

  message.clear();
  driver.then(answer("32768")).then(messageBox);
  run(CmdBlockSize);
  // 32768 is accepted as an entry but exceeds what text mode carries, so the largest block of that
  // mode is used and the message names the mode.
  EXPECT_EQ(form.link().BlockSize, Link::MaxBlockSize(false));
  EXPECT_TRUE(message.contains("text mode")) << message.toStdString();

  run(CmdBinaryMode);
  message.clear();
  driver.then(answer("32768")).then(messageBox);
  run(CmdBlockSize);
  // The same entry in binary mode is cut to that mode's own limit.
  EXPECT_EQ(form.link().BlockSize, Link::MaxBlockSize(true));
  EXPECT_TRUE(message.contains("binary mode")) << message.toStdString();
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(driver.unexpected(), 0);

  // Back to text mode: the link cannot carry such blocks; the log says what it uses.
  run(CmdBinaryMode);
  EXPECT_NE(form.messageLog().text().find(std::to_string(Link::MaxBlockSize(false)) + " bytes per block"),
            std::string::npos)
      << form.messageLog().text();
}

// ----- settings -----

TEST_F(MainWindowTest, SettingsAreReadAtCreationAndWrittenAtClose) {
  // The values differ from the defaults, so each check below proves that the file was read. The
  // comment line at the top is there to show that rewriting the file keeps it.
  writeFile(ini_,
            "; kept\n"
            "[USB section]\nDevice=tcp:127.0.0.1:1\n"
            "[Transfer]\nRAW Data=1\n"
            "[Settings]\nRefresh interval=7\nBlock size=1024\n"
            "[Selectors]\nSystem registers=35\nError log=99\n"
            "[Instruction sets]\nSET0=/isa/a.txt\nSET1=/isa/b.txt\n"
            "[Position]\nLeft=20\nTop=30\nWidth=700\nHeight=500\nMaximized=0\n");
  {
    TMainForm& form = open();
    EXPECT_EQ(form.supervisor().deviceId, "tcp:127.0.0.1:1");
    EXPECT_TRUE(form.link().BinaryMode);
    EXPECT_EQ(form.refreshInterval(), 7);
    EXPECT_EQ(form.link().BlockSize, 1024);
    EXPECT_EQ(form.selectors().systemRegisters(), 35u);
    EXPECT_EQ(form.supervisor().systemRegistersSelector, 35u);
    EXPECT_EQ(form.selectors().errorLog(), 99u);
    EXPECT_EQ(form.instructionSets(), (InstructionSetList{"/isa/a.txt", "/isa/b.txt"}));
    EXPECT_EQ(form.geometry(), QRect(20, 30, 700, 500));
    EXPECT_FALSE(form.isMaximized());

    ModalDriver driver;
    driver.then(answer("12"));
    // Interval and transfer mode are changed through commands: 7 becomes 12 and binary mode goes
    // from 1 to 0. The other values must come through the round trip as they were.
    run(CmdRefreshInterval);
    run(CmdBinaryMode);
    // Moved just before closing, as the position is written at close.
    form.setGeometry(40, 50, 640, 480);
    form.close();
  }
  const std::string text = readFile(ini_);
  // Two entries were not in the file before: "Kernel code=1" is a default that gets written as
  // well, and SET31 is the last of the 32 numbered slots, written although it is empty.
  for (const char* line : {"; kept", "Device=tcp:127.0.0.1:1", "RAW Data=0", "Refresh interval=12", "Block size=1024",
                           "System registers=35", "Error log=99", "Kernel code=1", "SET0=/isa/a.txt",
                           "SET1=/isa/b.txt", "SET31=", "Left=40", "Top=50", "Width=640", "Height=480",
                           "Maximized=0"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(MainWindowTest, OddStoredValuesAreSettledWithALogLine) {
  writeFile(ini_, "[Settings]\nRefresh interval=0\nBlock size=0\n[Position]\nLeft=-20000\nTop=90000\nWidth=640\nHeight=480\n");
  TMainForm& form = open();
  // An interval of 0 becomes 1 second and a block size of 0 becomes 256, each with a log line
  // naming the stored value.
  EXPECT_EQ(form.refreshInterval(), 1);
  EXPECT_EQ(form.refTimer()->interval(), 1000);
  EXPECT_EQ(form.link().BlockSize, 256);
  EXPECT_NE(form.messageLog().text().find("refresh interval of 0"), std::string::npos);
  EXPECT_NE(form.messageLog().text().find("block size of 0"), std::string::npos);
  // Brought back onto a screen, keeping its size.
  const QRect g = form.geometry();
  EXPECT_EQ(g.size(), QSize(640, 480));
  bool onScreen = false;
  // The window has to fit wholly into the usable area of a single screen; overlapping one is not
  // enough.
  for (const QScreen* s : QGuiApplication::screens()) onScreen |= s->availableGeometry().contains(g);
  EXPECT_TRUE(onScreen) << g.x() << "," << g.y();
}

TEST_F(MainWindowTest, MaximizedStateIsRestoredAndKept) {
  writeFile(ini_, "[Position]\nLeft=10\nTop=20\nWidth=500\nHeight=400\nMaximized=1\n");
  {
    TMainForm& form = open();
    // The state flag is tested because the window is not shown in this test.
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
    form.close();
  }
  const std::string text = readFile(ini_);
  EXPECT_NE(text.find("Maximized=1"), std::string::npos) << text;
  // The size stored is the normal one of 500, not that of the maximized window, so the window can
  // later return to it.
  EXPECT_NE(text.find("Width=500"), std::string::npos) << text;
}

TEST_F(MainWindowTest, DeviceGivenForTheRunIsNotStored) {
  writeFile(ini_, "[USB section]\nDevice=FT123456\n");
  {
    TMainForm& form = open(std::string("sim"));
    EXPECT_EQ(form.supervisor().deviceId, "sim");
    form.close();
  }
  // The device passed to open() wins while the window lives, but closing writes the stored
  // identifier back and not "sim".
  EXPECT_NE(readFile(ini_).find("Device=FT123456"), std::string::npos);
}

TEST_F(MainWindowTest, LogContextMenuClearEmptiesTheLog) {
  TMainForm& form = open();
  form.messageLog().addLine("Device sim opened");
  EXPECT_EQ(form.mainEdit()->toPlainText(), "Device sim opened\n");
  // Queued before the signal is emitted, because the menu runs its own event loop and holds up the
  // emit below until an entry is chosen.
  QTimer::singleShot(0, [] {
    // The popup opened by the context-menu request: choose "Clear".
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
  });
  // Emitting the signal stands in for a right click. By the time it returns, the menu has been
  // answered.
  emit form.mainEdit()->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(form.messageLog().text(), "");
  // The log and the text field that displays it must both be empty.
  EXPECT_EQ(form.mainEdit()->toPlainText(), "");
}

}  // namespace
}  // namespace tv
