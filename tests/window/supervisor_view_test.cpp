// What the connection supervisor shows in the main window: the status bar
// texts, the log lines and target output, the CPU branches of the tree, and
// the views hidden when the device goes away. Against the simulated target.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>

#include "window/gui_test_util.h"
#include "window/command_box.h"
#include "window/entry_dialog.h"
#include "window/main_window.h"
#include "window/signal_close.h"
#include "window/trace_window.h"
#include "sim/sim_channel.h"

namespace tv {
namespace {

using test::ModalDriver;
using test::readFile;
using test::TempDir;

// Drives a main window against the shared simulated target, one supervisor step at a time. A test
// changes the target or presses a key, calls MainTimerTimer by hand so that the supervisor takes
// notice, then compares widget texts, the command state and the bytes the target received. Except
// for the dialog interrupt test, the tests first tick until Connected, because the tree and the
// log lines they check come from connecting. The target and the window are made anew for each
// test, so no plugged state or recorded traffic carries over.
class SupervisorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before sharedTarget, or target_ would hold a target that the registry has already
    // dropped.
    sim::resetSharedTargets();
    target_ = sim::sharedTarget("sim");
    MainFormOptions o;
    o.settingsFile = dir_.file("Tessvane.ini");
    // The same name as given to sharedTarget, so the window talks to the very target that target_
    // controls.
    o.device = "sim";
    form_ = std::make_unique<TMainForm>(o);
    // The tests count ticks; a timer tick during a dialog or a waitFor would add one they do not
    // expect.
    form_->mainTimer()->stop();
    form_->addDeviceLostListener([this] { ++perfMonClosed_; });
  }
  void TearDown() override {
    // The window goes first, while the target it uses and the counter its listener captured still
    // exist.
    form_.reset();
    target_.reset();
    sim::resetSharedTargets();
  }

  // Ticks until the state is reached; the statuses shown on the way.
  std::vector<std::string> tickUntil(int state, int limit = 8) {
    // Gives up after `limit` ticks without failing, so the caller has to check the state. The
    // result is empty if the state already holds on entry.
    std::vector<std::string> statuses;
    for (int i = 0; i < limit && form_->supervisor().ConnectionState != state; ++i) {
      form_->MainTimerTimer();
      const std::string s = form_->mainStatus()->text().toStdString();
      // Equal neighbours are folded: a text that stays for three ticks is listed once, one that
      // returns later is listed again.
      if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
    }
    return statuses;
  }

  std::vector<std::string> treeTexts() const {
    std::vector<std::string> out;
    QTreeWidget* tree = form_->tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out.push_back(tree->topLevelItem(i)->text(0).toStdString());
    return out;
  }

  // Puts the views into the state that a lost device must undo; without this the checks for hidden
  // views and an empty file list would prove nothing.
  void showEveryView() {
    form_->grid()->show();
    form_->rEdit()->show();
    form_->filesBox()->addItem("boot.bin");
    form_->filesBox()->show();
  }

  TempDir dir_;
  std::shared_ptr<sim::Target> target_;
  std::unique_ptr<TMainForm> form_;
  int perfMonClosed_ = 0;
};

TEST_F(SupervisorViewTest, ConnectingShowsTheStatusesTheLogLineAndThreeCpuBranches) {
  const auto statuses = tickUntil(Connected);
  ASSERT_EQ(form_->supervisor().ConnectionState, Connected);
  // Fixes the order of the texts, not the number of ticks spent on each.
  EXPECT_EQ(statuses, (std::vector<std::string>{"No connections", "Port opened",
                                                "Tessvane connected to the processor system"}));
  EXPECT_EQ(form_->mainEdit()->toPlainText().split('\n').first(), "Device sim opened");
  EXPECT_EQ(treeTexts(), (std::vector<std::string>{"Core 01", "Core 02", "Core 05"}));

  // Row 2 carries CPU number 5, so a mix-up of row and CPU number would show here.
  QTreeWidgetItem* core = form_->tree()->topLevelItem(2);
  EXPECT_EQ(TMainForm::nodeOf(core), (TreeNode{"Core 05", NodeCpu, 0, 5, {}}));
  // Fatal on failure, since the loop and child(5) below rely on six rows.
  ASSERT_EQ(core->childCount(), 6);
  std::vector<std::pair<std::string, int>> children;
  for (int i = 0; i < 6; ++i) {
    const TreeNode n = TMainForm::nodeOf(core->child(i));
    children.emplace_back(n.text, n.kind);
  }
  // The kinds do not follow the rows: Files is row 4 with kind 6, Processes is row 5 with kind 5.
  EXPECT_EQ(children, (std::vector<std::pair<std::string, int>>{{"System registers", 1}, {"Descriptos table", 2},
                                                                {"Interrupt table", 3}, {"System errors", 4},
                                                                {"Files", 6}, {"Processes", 5}}));
  ASSERT_EQ(core->child(5)->childCount(), 1);
  EXPECT_EQ(TMainForm::nodeOf(core->child(5)->child(0)).text, "<empty>");

  // Connected: the commands that need the connection are usable now.
  EXPECT_TRUE(form_->commands().available(CmdSendCommand, form_->commandContext()));

  // Selecting a node of another CPU routes the commands to it.
  form_->tree()->setCurrentItem(core->child(1));
  EXPECT_EQ(form_->workspace().prefix().text(), "@05");
  form_->tree()->setCurrentItem(form_->tree()->topLevelItem(0));
  EXPECT_EQ(form_->workspace().prefix().text(), "");
}

TEST_F(SupervisorViewTest, UnsolicitedOutputReachesTheLogWithItsBackspaces) {
  tickUntil(Connected);
  target_->sendUnsolicited("Process 2 started\r\n>ab");
  form_->MainTimerTimer();
  // The received "\r\n" shows as one line break, and the unfinished last line appears without
  // waiting for its end.
  EXPECT_EQ(form_->mainEdit()->toPlainText(), "Device sim opened\nProcess 2 started\n>ab");
  target_->sendUnsolicited("\b");
  form_->MainTimerTimer();
  EXPECT_EQ(form_->mainEdit()->toPlainText(), "Device sim opened\nProcess 2 started\n>a");
  // Unlike the view, the message log keeps the target's "\r\n", while the window's own line ends
  // in a bare "\n".
  EXPECT_EQ(form_->messageLog().text(), "Device sim opened\nProcess 2 started\r\n>a");
  target_->sendUnsolicited("\r\n");
  form_->MainTimerTimer();
  target_->sendUnsolicited("\b");  // after a line feed: nothing changes
  form_->MainTimerTimer();
  EXPECT_EQ(form_->mainEdit()->toPlainText(), "Device sim opened\nProcess 2 started\n>a\n");
  // The caret follows the newest output.
  EXPECT_TRUE(form_->mainEdit()->textCursor().atEnd());
}

TEST_F(SupervisorViewTest, LosingTheDeviceClearsTheTreeAndHidesTheViewsThenReplugReconnects) {
  tickUntil(Connected);
  showEveryView();
  target_->unplug();
  form_->MainTimerTimer();
  EXPECT_EQ(form_->supervisor().ConnectionState, Disconnected);
  EXPECT_EQ(form_->tree()->topLevelItemCount(), 0);
  // isHidden rather than !isVisible: the form itself is not shown in this test, so its children
  // would count as invisible in any case.
  EXPECT_TRUE(form_->grid()->isHidden());
  EXPECT_TRUE(form_->rEdit()->isHidden());
  EXPECT_TRUE(form_->filesBox()->isHidden());
  EXPECT_EQ(form_->filesBox()->count(), 0);
  EXPECT_EQ(perfMonClosed_, 1);
  EXPECT_TRUE(form_->mainEdit()->toPlainText().endsWith("Device sim lost\n"));
  EXPECT_FALSE(form_->commands().available(CmdSendCommand, form_->commandContext()));

  // While unplugged the device cannot be opened: no connections.
  form_->MainTimerTimer();
  form_->MainTimerTimer();
  EXPECT_EQ(form_->supervisor().ConnectionState, Disconnected);
  EXPECT_EQ(form_->mainStatus()->text(), "No connections");

  target_->replug();
  form_->MainTimerTimer();
  // One tick after the replug only opens the port; reaching Connected takes further ticks.
  EXPECT_EQ(form_->supervisor().ConnectionState, PortOpened);
  tickUntil(Connected);
  EXPECT_EQ(form_->supervisor().ConnectionState, Connected);
  EXPECT_EQ(treeTexts(), (std::vector<std::string>{"Core 01", "Core 02", "Core 05"}));
  EXPECT_EQ(form_->mainStatus()->text(), "Tessvane connected to the processor system");
  // One line per successful opening; the failed attempts while unplugged add none.
  EXPECT_EQ(form_->mainEdit()->toPlainText().count("Device sim opened"), 2);
}

TEST_F(SupervisorViewTest, SendCommandWritesTheLineAsTypedAndTheAnswerArrivesInTheLog) {
  tickUntil(Connected);
  // Drops the bytes sent while connecting, so that the record holds just the typed command.
  target_->clearRecord();
  ModalDriver driver;
  // Queued before the key press, because the modal dialog runs inside keyClick.
  driver.then([](QWidget* w) {
    auto* dlg = qobject_cast<TEntryDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Send command");
    EXPECT_EQ(dlg->prompt(), "Command:");
    EXPECT_EQ(dlg->text(), "");
    dlg->setText("XY 12");
    dlg->accept();
  });
  form_->cmdBox()->setCurrentRow(form_->cmdBox()->rowOf(CmdSendCommand));
  QTest::keyClick(form_->cmdBox(), Qt::Key_Return);
  EXPECT_TRUE(driver.done());
  EXPECT_EQ(target_->receivedBytes(), "XY 12\r");
  // The command has already gone out, but its echo, answer and prompt reach the log with the next
  // tick.
  form_->MainTimerTimer();
  EXPECT_TRUE(form_->mainEdit()->toPlainText().endsWith("XY 12\nUnknown command\n>"))
      << form_->mainEdit()->toPlainText().toStdString();
}

TEST_F(SupervisorViewTest, TraceWindowShowsEveryExchangeNewestLast) {
  tickUntil(Connected);
  // Opened only after connecting, so the earlier exchanges must have been kept for it.
  form_->showTrace();
  ASSERT_TRUE(form_->traceForm()->isVisible());
  const QString before = form_->traceForm()->view()->toPlainText();
  // The trace spells a carriage return as a backslash and an "r"; the first exchange sent is a
  // bare one.
  EXPECT_TRUE(before.split('\n').first().endsWith(">  \\r")) << before.toStdString();
  EXPECT_TRUE(before.contains("> RO 000003 00000008 1\\r")) << before.toStdString();
  EXPECT_TRUE(before.contains("> CL \\r"));
  // New exchanges are added at the end while the window is open.
  target_->sendUnsolicited("hello");
  form_->MainTimerTimer();
  EXPECT_TRUE(form_->traceForm()->view()->toPlainText().endsWith("< hello  (5 of 5)"))
      << form_->traceForm()->view()->toPlainText().toStdString();
}

TEST_F(SupervisorViewTest, TheLogLeavesOutControlBytes) {
  tickUntil(Connected);
  target_->sendUnsolicited(std::string("Process 3 done\r\n") + '\x9B' + '\x01' + "\tok\n");
  form_->MainTimerTimer();
  const QString shown = form_->mainEdit()->toPlainText();
  // Both control bytes vanish without a substitute, leaving the tab right after the line break;
  // tab and line feed are kept.
  EXPECT_TRUE(shown.endsWith(QString::fromLatin1("Process 3 done\n\tok\n"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QChar(0x9B)));
  EXPECT_FALSE(shown.contains(QChar(0x01)));
}

TEST_F(SupervisorViewTest, TerminationSignalClosesLikeTheUserDoes) {
  tickUntil(Connected);
  SignalCloser closer(form_.get());
  // Without the handler in place, raise would end the whole test process.
  ASSERT_TRUE(closer.installed());
  form_->show();
  ::raise(SIGTERM);
  // The window closes through the event loop, hence the wait instead of a check right after raise.
  EXPECT_TRUE(test::waitFor([&] { return !form_->isVisible(); }));
  EXPECT_EQ(closer.lastSignal(), SIGTERM);
  EXPECT_FALSE(form_->link().isOpen());
  EXPECT_NE(readFile(form_->settingsFile()).find("[Position]"), std::string::npos);
}

TEST_F(SupervisorViewTest, InterruptDuringADialogEndsTheDialogThenCloses) {
  SignalCloser closer(form_.get());
  ASSERT_TRUE(closer.installed());
  form_->show();
  ModalDriver driver;
  bool dialogSeen = false;
  driver.then([&](QWidget* w) {
    dialogSeen = qobject_cast<TEntryDlg*>(w) != nullptr;
    // Differs from the current interval of 1, so a dialog wrongly confirmed would show up as 42
    // below.
    static_cast<TEntryDlg*>(w)->setText("42");
    ::raise(SIGINT);  // the dialog is still open
  });
  form_->cmdBox()->setCurrentRow(form_->cmdBox()->rowOf(CmdRefreshInterval));
  QTest::keyClick(form_->cmdBox(), Qt::Key_Return);
  EXPECT_TRUE(dialogSeen);
  EXPECT_TRUE(test::waitFor([&] { return !form_->isVisible(); }));
  EXPECT_EQ(closer.lastSignal(), SIGINT);
  EXPECT_EQ(form_->refreshInterval(), 1);  // the dialog was cancelled, not confirmed
  EXPECT_NE(readFile(form_->settingsFile()).find("Refresh interval=1"), std::string::npos);
}

}  // namespace
}  // namespace tv
