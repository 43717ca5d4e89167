// The operations in the main window: the commands reach the target for the
// CPU of the node they start from, and the window shows what changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "ops/widgets/ops_feature.h"
#include "sim/flash.h"
#include "sim/sim_channel.h"
#include "sim/world_processes.h"
#include "window/command_box.h"
#include "window/features.h"
#include "window/gui_test_util.h"
#include "window/main_window.h"
#include "window/sim_window.h"

namespace tv {
namespace {

// Drives the real main window against a simulated target and checks three sides of an operation:
// the lines the target received, the window's log, and the tree or file list afterwards. The
// fixture connects the window before each test. Questions and file dialogs are replaced by
// callbacks on ops, so no dialog waits for a user. A test selects a tree node first and then
// starts the command, because the node decides which CPU and object are meant.
class OpsFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ops = test::OpenOnSim(form, target, dir.file("Tessvane.ini"), 1200, 700).operations;
    // Virtual time: a reply that does not come, and the waits for the target's
    // messages, cost no wall time.
    target->setClock(std::make_shared<VirtualClock>());
    // A failed assertion in SetUp() keeps the test body from running, so the tests can use ops and
    // the connection without checking them again.
    ASSERT_NE(ops, nullptr);
    // Answers yes to every question unless a test puts its own callback here.
    ops->confirm = [](const QString&) { return true; };
    ASSERT_TRUE(test::ConnectedToSim(*form));
  }
  void TearDown() override {
    // The window goes first, while the target it is connected to still exists. The reset then
    // keeps changes made to a shared target from reaching the next test.
    form.reset();
    sim::resetSharedTargets();
  }
  // Finds the first direct child of the given kind. A null parent ends the loop at once and gives
  // null, so lookups can be chained and checked once at the end.
  QTreeWidgetItem* child(QTreeWidgetItem* parent, int kind) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->data(0, TMainForm::kKindRole).toInt() == kind) return parent->child(i);
    return nullptr;
  }
  // The index counts from zero, so 1 is CPU 02. The name is matched as a prefix because the node's
  // text goes on with the state, as in "[active]".
  QTreeWidgetItem* process(int cpuIndex, const QString& name) {
    QTreeWidgetItem* p = child(form->tree()->topLevelItem(cpuIndex), NodeProcesses);
    for (int i = 0; p && i < p->childCount(); ++i)
      if (p->child(i)->text(0).startsWith(name)) return p->child(i);
    return nullptr;
  }
  void expand(int cpuIndex) {
    QTreeWidgetItem* p = child(form->tree()->topLevelItem(cpuIndex), NodeProcesses);
    // Makes the Processes node the current one. A test that needs another node must select it
    // after calling expand().
    form->tree()->setCurrentItem(p);
    p->setExpanded(true);
  }

  // Stores a flash file in the simulated CPU's flash: the first process's code.
  void storeFlashFile(uint8_t cpu, const std::string& name) {
    // Writes to the simulated CPU directly, not through the window, so the file is there without
    // any line sent or logged.
    sim::Cpu& c = *target->world().cpu(cpu);
    sim::SaveFlashFile(c, sim::Processes(c).at(0).codeObject, name);
  }
  // Selects an object owned by Monitor (CPU 01); null when there is none.
  QTreeWidgetItem* selectOwnedObject() {
    expand(0);
    QTreeWidgetItem* monitor = process(0, "Monitor");
    if (!monitor) return nullptr;
    // The owned objects are looked up only after the process node is expanded. The found object
    // also becomes the current node, which is what the save commands work on.
    monitor->setExpanded(true);
    QTreeWidgetItem* owned = child(monitor, NodeOwnedObject);
    if (owned) form->tree()->setCurrentItem(owned);
    return owned;
  }

  // Members are destroyed in reverse order, so the folder with the settings file outlasts the
  // window that uses it.
  test::TempDir dir;
  std::shared_ptr<sim::Target> target;
  std::unique_ptr<TMainForm> form;
  TOpsFeature* ops = nullptr;
};

TEST_F(OpsFeatureTest, StopFromTheTreeMenuGoesToTheNodesCpuAndShowsTheNewState) {
  expand(1);  // CPU 02
  QTreeWidgetItem* relay = process(1, "Relay");
  ASSERT_NE(relay, nullptr);
  ASSERT_TRUE(relay->text(0).endsWith("[active]")) << relay->text(0).toStdString();
  form->tree()->setCurrentItem(relay);
  target->clearRecord();
  form->runCommandAt("stop-process", CommandPlace::Tree);
  // An SP line for CPU 02 is required, not just any SP line, since a command sent to the wrong CPU
  // would look the same in its text.
  bool stopped = false;
  for (const sim::Received& r : target->received())
    if (r.text.rfind("SP ", 0) == 0) stopped = stopped || r.cpu == 2;
  EXPECT_TRUE(stopped);
  // Looked up again because the command refreshes the tree, and the earlier pointer may no longer
  // belong to a node.
  relay = process(1, "Relay");
  ASSERT_NE(relay, nullptr);
  EXPECT_TRUE(relay->text(0).endsWith("[suspended]")) << relay->text(0).toStdString();
}

TEST_F(OpsFeatureTest, SaveObjectWritesTheSelectedObjectsBytes) {
  QTreeWidgetItem* owned = selectOwnedObject();
  ASSERT_NE(owned, nullptr);
  const uint32_t sel = owned->data(0, TMainForm::kSelectorRole).toUInt();
  const std::string path = dir.file("object.bin");
  ops->askSaveFile = [&](const QString&) { return QString::fromStdString(path); };
  form->runCommandAt("save-object", CommandPlace::Tree);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expected bytes come from the simulated CPU and not over the link, so an error in the
  // transfer cannot appear on both sides of the comparison.
  const uint64_t length = *target->world().cpu(1)->objectLength(sel);
  std::string expected(static_cast<size_t>(length), '\0');
  target->world().cpu(1)->readObject(sel, 0, reinterpret_cast<uint8_t*>(expected.data()), expected.size());
  EXPECT_EQ(saved, expected);
}

TEST_F(OpsFeatureTest, DoubleClickOnFilesShowsAndHidesTheFileList) {
  QTreeWidgetItem* files = child(form->tree()->topLevelItem(0), NodeFiles);
  ASSERT_NE(files, nullptr);
  form->tree()->setCurrentItem(files);
  ops->toggleFiles(form->nodeRef(files));
  // isHidden() tells whether the box itself was hidden, whatever the state of the windows around
  // it; isVisible() would depend on those too.
  EXPECT_FALSE(form->filesBox()->isHidden());
  ops->toggleFiles(form->nodeRef(files));
  EXPECT_TRUE(form->filesBox()->isHidden());
}

TEST_F(OpsFeatureTest, EraseGoesToTheSelectedCpuAndItsVerdictIsTheListAfterwards) {
  storeFlashFile(1, "one");
  storeFlashFile(2, "two");
  // CPU 02's file list was shown last, then hidden again.
  QTreeWidgetItem* files2 = child(form->tree()->topLevelItem(1), NodeFiles);
  ASSERT_NE(files2, nullptr);
  // Leaves CPU 02 as the last one whose files were listed. An erase that took its CPU from the
  // file list and not from the selected node would then go to the wrong flash.
  ops->toggleFiles(form->nodeRef(files2));
  ops->toggleFiles(form->nodeRef(files2));
  ASSERT_TRUE(form->filesBox()->isHidden());
  ASSERT_FALSE(sim::FlashFiles(*target->world().cpu(1)).empty());
  const size_t filesOf2 = sim::FlashFiles(*target->world().cpu(2)).size();
  ASSERT_GT(filesOf2, 0u);
  form->tree()->setCurrentItem(form->tree()->topLevelItem(0));  // Core 01
  struct Case {
    const char* code;
    const char* verdict;
  };
  // The wrong code has to come first, while CPU 01 still holds a file that can prove nothing was
  // erased. After the right code the flash is empty and a failed erase would leave no trace.
  for (const Case& c : {Case{"wrong", "The flash of CPU 01 was not erased"},
                        Case{sim::kFlashSecurityCode, "The flash of CPU 01 is erased"}}) {
    ops->askText = [&](const QString&, const QString&, const QString&, bool) { return QString(c.code); };
    target->clearRecord();
    const size_t logBefore = form->workspace().log.text().size();
    ops->eraseFlash();
    // Both rounds expect exactly one EA line, to CPU 01. The wrong code is sent as well, and the
    // verdict comes from the files that are left.
    int toCpu1 = 0, toOthers = 0;
    for (const sim::Received& r : target->received())
      if (r.text.rfind("EA ", 0) == 0) ++(r.cpu == 1 ? toCpu1 : toOthers);
    EXPECT_EQ(toCpu1, 1) << c.code;
    EXPECT_EQ(toOthers, 0) << c.code;
    const std::string added = form->workspace().log.text().substr(logBefore);
    EXPECT_NE(added.find(c.verdict), std::string::npos) << added;
    EXPECT_EQ(sim::FlashFiles(*target->world().cpu(2)).size(), filesOf2);
  }
  EXPECT_TRUE(sim::FlashFiles(*target->world().cpu(1)).empty());
}

TEST_F(OpsFeatureTest, TheLinkIsBusyWhileAQuestionIsOpen) {
  expand(0);
  QTreeWidgetItem* monitor = process(0, "Monitor");
  ASSERT_NE(monitor, nullptr);
  form->tree()->setCurrentItem(monitor);
  // Filled from inside the callbacks, at the moment a question is open. Both callbacks decline, so
  // the commands end there and change nothing on the target.
  std::vector<bool> idleWhileAsked;
  ops->confirm = [&](const QString&) {
    idleWhileAsked.push_back(form->workspace().idle());
    return false;
  };
  ops->askText = [&](const QString&, const QString&, const QString&, bool) -> std::optional<QString> {
    idleWhileAsked.push_back(form->workspace().idle());
    return std::nullopt;
  };
  ops->stopProcess();
  ops->killProcess();
  ops->eraseFlash();
  ops->saveToFlash();
  // Four commands must leave four entries. Without this count a command that never asked would
  // slip through the loop below unnoticed.
  ASSERT_EQ(idleWhileAsked.size(), 4u);
  for (size_t i = 0; i < idleWhileAsked.size(); ++i) EXPECT_FALSE(idleWhileAsked[i]) << i;
  EXPECT_TRUE(form->workspace().idle());
}

TEST_F(OpsFeatureTest, WhileATransferRunsTheProgressIsModalAndOtherCommandsAreRefused) {
  QTreeWidgetItem* owned = selectOwnedObject();
  ASSERT_NE(owned, nullptr);
  form->link().BlockSize = 16;  // many blocks
  const std::string path = dir.file("object.bin");
  ops->askSaveFile = [&](const QString&) { return QString::fromStdString(path); };
  int fileDialogs = 0;
  // Counts how often a file to load is asked for. It must stay at 0, which shows that the second
  // command was turned away before its dialog.
  ops->askOpenFile = [&](const QString&) {
    ++fileDialogs;
    return QString();
  };
  bool checked = false;
  // The timer fires when events are next processed, which happens inside saveObject() while the
  // transfer runs. These checks therefore see the window in the middle of the operation.
  QTimer::singleShot(0, form.get(), [&] {
    checked = true;
    ProgressWindow* w = ops->progressWindow();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(form->workspace().idle());
    // The enabled commands are worked out anew for this moment; the stored set could still be the
    // one from before the transfer.
    form->EnabledCommands = form->commands().enabled(form->commandContext());
    EXPECT_FALSE(form->EnabledCommands[CmdLoadObject]);
    EXPECT_FALSE(form->EnabledCommands[CmdBinaryMode]);
    EXPECT_TRUE(form->EnabledCommands[CmdExit]);
    // "Load object from file" chosen all the same: refused with a line in the log.
    for (int i = 0; i < form->cmdBox()->count(); ++i)
      if (form->cmdBox()->item(i)->text().contains("Load object from file")) form->cmdBox()->setCurrentRow(i);
    const size_t before = form->workspace().log.text().size();
    form->CmdBoxDblClick();
    EXPECT_NE(form->workspace().log.text().find("Another operation is running", before), std::string::npos);
    // Escape cancels the transfer instead of hiding its window.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->cancelled());
  });
  ops->saveObject();
  // If the timer had not fired during the save, none of the checks in it would have run and the
  // test would pass empty.
  EXPECT_TRUE(checked);
  EXPECT_EQ(fileDialogs, 0);
  EXPECT_FALSE(ops->progressWindow()->isVisible());
  EXPECT_TRUE(form->workspace().idle());
  form->EnabledCommands = form->commands().enabled(form->commandContext());
  EXPECT_TRUE(form->EnabledCommands[CmdLoadObject]);
}

TEST_F(OpsFeatureTest, AFailedWriteToADeviceKeepsNothingAndSaysSo) {
  QTreeWidgetItem* owned = selectOwnedObject();
  ASSERT_NE(owned, nullptr);
  // On Linux /dev/full can be opened, but every write to it fails for lack of space. That makes
  // the host side fail without filling a disk.
  ops->askSaveFile = [](const QString&) { return QStringLiteral("/dev/full"); };
  const size_t before = form->workspace().log.text().size();
  ops->saveObject();
  const std::string added = form->workspace().log.text().substr(before);
  EXPECT_NE(added.find("No space left on device"), std::string::npos) << added;
  // A partial save to a regular file may keep what arrived, but a device keeps nothing, so the log
  // must not promise any bytes.
  EXPECT_EQ(added.find("bytes kept in file /dev/full"), std::string::npos) << added;
  EXPECT_EQ(added.find("saved in file"), std::string::npos) << added;
  EXPECT_NE(added.find("Nothing kept: /dev/full is not a regular file"), std::string::npos) << added;
}

TEST_F(OpsFeatureTest, FileListActionsNeedASelectionAndDeleteLogsTheTargetsAnswer) {
  storeFlashFile(1, "one");
  QTreeWidgetItem* files = child(form->tree()->topLevelItem(0), NodeFiles);
  ASSERT_NE(files, nullptr);
  form->tree()->setCurrentItem(files);
  ops->toggleFiles(form->nodeRef(files));
  QListWidget* box = form->filesBox();
  ASSERT_GT(box->count(), 0);
  const QList<QAction*> actions = box->actions();
  ASSERT_EQ(actions.size(), 4);
  auto enabled = [&] { return std::make_pair(actions[0]->isEnabled(), actions[1]->isEnabled()); };
  EXPECT_EQ(enabled(), std::make_pair(false, false));
  // NoUpdate moves the current row without selecting it. The actions must follow the selection, or
  // a delete could hit a file that is not highlighted.
  box->setCurrentRow(0, QItemSelectionModel::NoUpdate);  // a current row without a selection
  EXPECT_EQ(enabled(), std::make_pair(false, false));
  int asked = 0;
  // The comma counts the question and then answers yes, so asked also shows that the first
  // deleteFile() call put no question.
  ops->confirm = [&](const QString&) { return ++asked, true; };
  ops->deleteFile();  // nothing selected: nothing asked, nothing sent
  EXPECT_EQ(asked, 0);
  box->item(0)->setSelected(true);
  EXPECT_EQ(enabled(), std::make_pair(true, true));
  // Copied before the delete, since the list is read again afterwards and its items are replaced.
  const std::string name = box->item(0)->text().toStdString();
  const size_t before = form->workspace().log.text().size();
  ops->deleteFile();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(form->workspace().log.text().find("File " + name + " deleted", before), std::string::npos)
      << form->workspace().log.text().substr(before);
  // The list is read again: nothing is selected in it.
  EXPECT_EQ(enabled(), std::make_pair(false, false));
}

TEST_F(OpsFeatureTest, AfterAProcessCommandTheTreeKeepsItsExpansionAndSelectionAndNamesAreWhole) {
  expand(1);  // CPU 02
  QTreeWidgetItem* probe = process(1, "Probe");
  QTreeWidgetItem* relay = process(1, "Relay");
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(relay, nullptr);
  ASSERT_TRUE(relay->text(0).endsWith("[active]")) << relay->text(0).toStdString();
  // One process is closed and the other open and selected, so a refresh that opens or closes all
  // nodes alike fails on one of them.
  probe->setExpanded(false);
  relay->setExpanded(true);
  form->tree()->setCurrentItem(relay);
  form->runCommandAt("stop-process", CommandPlace::Tree);
  relay = process(1, "Relay");
  probe = process(1, "Probe");
  ASSERT_NE(relay, nullptr);
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(relay->text(0).endsWith("[suspended]")) << relay->text(0).toStdString();
  EXPECT_TRUE(relay->isExpanded());
  EXPECT_FALSE(probe->isExpanded());
  // Compared with the node found after the command, so the selection has to be on the process as
  // it now stands in the tree.
  EXPECT_EQ(form->tree()->currentItem(), relay);

  // Every node's text fits its row, also in a narrow tree: nothing is cut.
  auto* splitter = form->findChild<QSplitter*>("Splitter3");
  ASSERT_NE(splitter, nullptr);
  splitter->setSizes({90, 1100});
  // The new splitter sizes take effect in the layout only once events are processed; measuring
  // earlier could still see the wide tree.
  QApplication::processEvents();
  const QFontMetrics fm = form->tree()->fontMetrics();
  QTreeWidgetItem* processes = child(form->tree()->topLevelItem(1), NodeProcesses);
  for (int i = 0; i < processes->childCount(); ++i) {
    QTreeWidgetItem* p = processes->child(i);
    // The row must be at least as wide as its text in the tree's font, even where that exceeds the
    // narrow pane.
    EXPECT_GE(form->tree()->visualItemRect(p).width(), fm.horizontalAdvance(p->text(0))) << p->text(0).toStdString();
  }
}

}  // namespace
}  // namespace tv
