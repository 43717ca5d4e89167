// Snapshots in the main window: the tree menu saves the connected system with
// the progress window (Cancel keeps the unfinished file, which the next save
// continues when the user agrees), and opens a snapshot as the device.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "shell/command_list.h"
#include "snapshot/capture.h"
#include "snapshot/widgets/snapshot_feature.h"
#include "window/command_box.h"
#include "window/features.h"
#include "window/gui_test_util.h"
#include "window/main_window.h"
#include "window/sim_window.h"
#include "workspace/workspace.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

class SnapshotFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snapshots = test::OpenOnSim(form, target, dir.file("Tessvane.ini"), 1000, 600).snapshots;
    ASSERT_NE(snapshots, nullptr);
    target->executor().setRate({0, 0, std::chrono::microseconds(0)});
    ASSERT_TRUE(test::ConnectedToSim(*form));
    // Large binary blocks keep the 75 MiB of the default world quick.
    form->workspace().link.BinaryMode = true;
    form->workspace().link.BlockSize = 16384;
    snapshots->askSaveFile = [this](const QString&) { return QString::fromStdString(file); };
    snapshots->askOpenFile = [this](const QString&) { return QString::fromStdString(file); };
  }
  void TearDown() override {
    form.reset();
    sim::resetSharedTargets();
  }
  std::string log() { return form->workspace().log.text(); }

  test::TempDir dir;
  std::string file = dir.file("system.tvs");
  std::shared_ptr<sim::Target> target;
  std::unique_ptr<TMainForm> form;
  TSnapshotFeature* snapshots = nullptr;
};

TEST_F(SnapshotFeatureTest, CancelKeepsTheUnfinishedSnapshotAndTheNextSaveContinuesIt) {
  ProgressWindow* progress = snapshots->progressWindow();
  // Cancel is pressed as soon as the progress window lets events through.
  QTimer::singleShot(0, progress->cancelButton(), &QPushButton::click);
  form->runCommandAt("save-snapshot", CommandPlace::Tree);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(snapshot::PartialPath(file)));
  EXPECT_NE(log().find("Snapshot " + file + " not saved: cancelled"), std::string::npos) << log();
  EXPECT_FALSE(progress->isVisible());

  bool asked = false;
  snapshots->confirm = [&](const QString& q) {
    asked = q.contains("unfinished snapshot");
    return true;
  };
  form->runCommandAt("save-snapshot", CommandPlace::Tree);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(snapshot::PartialPath(file)));
  EXPECT_NE(log().find("Snapshot " + file + " saved: 3 CPUs"), std::string::npos) << log();
  EXPECT_GT(progress->updates(), 10u);
  EXPECT_FALSE(progress->isVisible());
}

TEST_F(SnapshotFeatureTest, OpenSnapshotMakesTheFileTheDevice) {
  form->runCommandAt("save-snapshot", CommandPlace::Tree);
  ASSERT_TRUE(fs::exists(file)) << log();
  // The user is asked first: No keeps the device.
  const std::string device = form->workspace().supervisor.deviceId;
  QString asked;
  bool agree = false;
  snapshots->confirm = [&](const QString& q) {
    asked = q;
    return agree;
  };
  form->runCommandAt("open-snapshot", CommandPlace::Tree);
  EXPECT_TRUE(asked.contains(QString::fromStdString(file))) << asked.toStdString();
  EXPECT_EQ(form->workspace().supervisor.deviceId, device);
  EXPECT_TRUE(form->workspace().link.isOpen());
  agree = true;
  form->runCommandAt("open-snapshot", CommandPlace::Tree);
  EXPECT_EQ(form->workspace().supervisor.deviceId, "sim:" + file);
  // The command list names the device by the file's name, not its folders.
  ASSERT_GE(form->cmdBox()->rowOf(CmdUseUsbDevice), 0);
  EXPECT_EQ(form->commandLine(CmdUseUsbDevice).text, "Use USB device sim:system.tvs");
  // The supervisor reconnects to the file's world and builds its three CPUs
  // again; its steps are taken here rather than at the main timer's pace.
  Link& link = form->workspace().link;
  const auto reconnected = [&] {
    return link.isOpen() && link.DeviceHandle->id() == "sim:" + file && form->tree()->topLevelItemCount() == 3;
  };
  ASSERT_TRUE(test::waitFor([&] {
    if (!reconnected()) form->MainTimerTimer();
    return reconnected();
  })) << log();

  // A file that is no snapshot is refused and the device stays.
  const std::string bad = dir.file("notes.txt");
  test::writeFile(bad, "not a snapshot");
  snapshots->askOpenFile = [&](const QString&) { return QString::fromStdString(bad); };
  form->runCommandAt("open-snapshot", CommandPlace::Tree);
  EXPECT_NE(log().find("Cannot open snapshot: " + bad + " is not a Tessvane snapshot"), std::string::npos) << log();
  EXPECT_EQ(form->workspace().supervisor.deviceId, "sim:" + file);
}

}  // namespace
}  // namespace tv
