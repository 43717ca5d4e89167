// The operations in the main window: the commands reach the target for the
// CPU of the node they start from, and the window shows what changed.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "ops/widgets/ops_feature.h"
#include "sim/sim_channel.h"
#include "sim/world_processes.h"
#include "window/features.h"
#include "window/gui_test_util.h"
#include "window/main_window.h"
#include "window/sim_window.h"

namespace tv {
namespace {

class OpsFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ops = test::OpenOnSim(form, target, dir.file("Tessvane.ini"), 1200, 700).operations;
    ASSERT_NE(ops, nullptr);
    ops->confirm = [](const QString&) { return true; };
    ASSERT_TRUE(test::ConnectedToSim(*form));
  }
  void TearDown() override {
    form.reset();
    sim::resetSharedTargets();
  }
  QTreeWidgetItem* child(QTreeWidgetItem* parent, int kind) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
      if (parent->child(i)->data(0, TMainForm::kKindRole).toInt() == kind) return parent->child(i);
    return nullptr;
  }
  QTreeWidgetItem* process(int cpuIndex, const QString& name) {
    QTreeWidgetItem* p = child(form->tree()->topLevelItem(cpuIndex), NodeProcesses);
    for (int i = 0; p && i < p->childCount(); ++i)
      if (p->child(i)->text(0).startsWith(name)) return p->child(i);
    return nullptr;
  }
  void expand(int cpuIndex) {
    QTreeWidgetItem* p = child(form->tree()->topLevelItem(cpuIndex), NodeProcesses);
    form->tree()->setCurrentItem(p);
    p->setExpanded(true);
  }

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
  form->runTreeAction(TreeAction::StopProcess);
  bool stopped = false;
  for (const sim::Received& r : target->received())
    if (r.text.rfind("SP ", 0) == 0) stopped = stopped || r.cpu == 2;
  EXPECT_TRUE(stopped);
  relay = process(1, "Relay");
  ASSERT_NE(relay, nullptr);
  EXPECT_TRUE(relay->text(0).endsWith("[suspended]")) << relay->text(0).toStdString();
}

TEST_F(OpsFeatureTest, SaveObjectWritesTheSelectedObjectsBytes) {
  expand(0);
  QTreeWidgetItem* monitor = process(0, "Monitor");
  ASSERT_NE(monitor, nullptr);
  monitor->setExpanded(true);
  QTreeWidgetItem* owned = child(monitor, NodeOwnedObject);
  ASSERT_NE(owned, nullptr);
  form->tree()->setCurrentItem(owned);
  const uint32_t sel = owned->data(0, TMainForm::kSelectorRole).toUInt();
  const std::string path = dir.file("object.bin");
  ops->askSaveFile = [&](const QString&) { return QString::fromStdString(path); };
  form->runTreeAction(TreeAction::SaveObjectToFile);
  std::ifstream in(path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  EXPECT_FALSE(form->filesBox()->isHidden());
  ops->toggleFiles(form->nodeRef(files));
  EXPECT_TRUE(form->filesBox()->isHidden());
}

}  // namespace
}  // namespace tv
