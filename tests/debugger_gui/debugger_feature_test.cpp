// The debugger in the main window on the simulated target (offscreen): a
// process let go is polled for on the window's tick, so its hit shows
// without any other exchange, and the selection follows the instruction
// pointer.
#include <gtest/gtest.h>

#include <QAction>
#include <QTableView>
#include <fstream>
#include <map>

#include "debugger/widgets/debug_form.h"
#include "debugger/widgets/debugger_feature.h"
#include "link/text_parse.h"
#include "sim/world_processes.h"
#include "window/sim_window.h"
#include "workspace/workspace.h"
#include "support/test_paths.h"

namespace tv {
namespace {

class DebuggerFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.file("Tessvane.ini")) << "[Instruction sets]\nSET0=" << test::ExampleFile("x16.isa")
                                            << "\nSET1=" << test::ExampleFile("x32.isa") << "\n";
    debugger = test::OpenOnSim(form, target, dir.file("Tessvane.ini"), 1000, 600).debugger;
    ASSERT_NE(debugger, nullptr);
    ASSERT_TRUE(test::ConnectedToSim(*form));
  }
  void TearDown() override {
    form.reset();
    sim::resetSharedTargets();
  }
  void runBeforeAcknowledge(bool on) {
    sim::ExecutionRate rate = target->executor().rate();
    rate.runBeforeAcknowledge = on;
    target->executor().setRate(rate);
  }
  Debugger& dbg() { return debugger->debugger(); }
  const DebugSession& session() { return dbg().sessions()[dbg().CurrentSession]; }
  bool held() { return dbg().GetBreakpointIndex(dbg().CurrentSession) >= 0; }
  // The offset of the row the code grid shows selected.
  QString shownRow() {
    const QModelIndexList rows = debugger->form()->CodeGrid()->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().data().toString() : QString();
  }

  test::TempDir dir;
  std::shared_ptr<sim::Target> target;
  std::unique_ptr<TMainForm> form;
  TDebuggerFeature* debugger = nullptr;
};

TEST_F(DebuggerFeatureTest, TheHitOfARunShowsOnTheNextTickAndTheSelectionFollowsIt) {
  uint32_t demo = 0;
  for (const sim::ProcessInfo& p : sim::Processes(*target->world().cpu(1)))
    if (p.name == "Demo16") demo = p.codeObject;
  ASSERT_NE(0u, demo);
  Link& link = form->workspace().link;
  ASSERT_TRUE(link.StopProcess(demo));
  // Steps answered inside their own exchanges, round the loop until an
  // instruction comes again.
  runBeforeAcknowledge(true);
  ASSERT_EQ(0, debugger->form()->openSession(demo));
  ASSERT_TRUE(held());
  std::map<uint32_t, int> visits;
  uint32_t looped = 0;
  for (int i = 0; i < 80 && looped == 0; ++i) {
    if (++visits[session().ip()] > 1) looped = session().ip();
    ASSERT_TRUE(dbg().step());
    ASSERT_TRUE(held()) << "step " << i;
    EXPECT_EQ(QString::fromStdString(Hex(session().ip(), 8)), shownRow()) << "step " << i;
  }
  ASSERT_NE(0u, looped);

  // From here the process runs as time passes: nothing but the tick tells the window of its hit.
  runBeforeAcknowledge(false);
  dbg().toggleBreakpoint(looped);
  dbg().run();
  ASSERT_TRUE(test::waitFor([&] { return held(); }, 3000)) << form->workspace().log.text();
  EXPECT_EQ(looped, session().ip());
  EXPECT_EQ(QString::fromStdString(Hex(looped, 8)), shownRow());
  EXPECT_FALSE(dbg().awaitingHit());

  EXPECT_TRUE(dbg().closeSession(dbg().CurrentSession).done());
  EXPECT_EQ(std::string::npos, form->workspace().log.text().find("could not")) << form->workspace().log.text();
}

TEST_F(DebuggerFeatureTest, ClosingASessionWhoseProcessTheTargetDoesNotStopSaysSoInTheLog) {
  uint32_t demo = 0;
  for (const sim::ProcessInfo& p : sim::Processes(*target->world().cpu(1)))
    if (p.name == "Demo16") demo = p.codeObject;
  ASSERT_NE(0u, demo);
  QAction* close = debugger->form()->findChild<QAction*>("CloseItem");
  ASSERT_NE(nullptr, close);
  const std::string refused = "closed; the target refused to stop the process";
  struct Case {
    bool refuse;  // the target answers "SP" with ER
    bool running;  // the process runs after the close
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.refuse);
    Link& link = form->workspace().link;
    ASSERT_TRUE(link.StopProcess(demo));
    ASSERT_EQ(0, debugger->form()->openSession(demo));
    const size_t before = form->workspace().log.text().size();
    if (c.refuse) target->setRefusedWords({"SP"});
    close->trigger();
    target->setRefusedWords({});
    EXPECT_EQ(0, dbg().sessions().count());
    const std::string said = form->workspace().log.text().substr(before);
    EXPECT_EQ(c.refuse, said.find(refused) != std::string::npos) << said;
    EXPECT_EQ(c.running, target->world().cpu(1)->runningProcesses().count(demo) != 0);
  }
}

}  // namespace
}  // namespace tv
