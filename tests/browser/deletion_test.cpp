/*
 * Checks object deletion from its text helpers up to a simulated target. The first tests need no
 * link: they fix the confirmation, command and log texts and decide which selector a deletion
 * applies to. The next one plays scripted replies to DeleteObject and reads the outcome, the log
 * and the event hook count. The fixture tests send the same command to a simulator, then look at
 * its CPU's objects directly and rebuild the process list, since a list built earlier is only a
 * snapshot.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "browser/object_deletion.h"
#include "browser/process_list.h"
#include "link/link.h"
#include "settings/selectors.h"
#include "sim/sim_channel.h"
#include "sim/world_processes.h"
#include "support/scripted_channel.h"
#include "views/tree_nodes.h"

namespace tv {
namespace {

using test::ScriptedChannel;

TEST(Deletion, TextsNameTheSelectorInSixDigits) {
  EXPECT_EQ(DeleteConfirmationText(0x2A), "Do you want to delete object: 00002A");
  EXPECT_EQ(DeleteCommand(0x2A), "DO 00002A\r");
  EXPECT_EQ(DeletedLogLine(0x2A), "Object 00002A deleted.");
  // Six digits is a minimum width: a seven-digit selector is printed whole, not cut.
  EXPECT_EQ(DeleteConfirmationText(0x1234567), "Do you want to delete object: 1234567");
}

TEST(Deletion, TheListingRowWinsOverTheTreeNode) {
  TreeNode owned;
  owned.kind = NodeOwnedObject;
  owned.selector = 0x3C;
  struct Case {
    const char* name;
    bool listing;
    std::optional<ListedObject> row;
    const TreeNode* node;
    std::optional<uint32_t> expect;
  };
  // Row and node carry different selectors (2A and 3C), so the result shows which one was used. A
  // listing on show without a row yields nothing; it does not fall back to the node.
  const Case cases[] = {
      {"the descriptor table listing", true, ListedObject{0x2A, true}, &owned, 0x2A},
      {"the listing, no node", true, ListedObject{0x2A, true}, nullptr, 0x2A},
      {"the listing, no row", true, std::nullopt, &owned, std::nullopt},
      {"the memory grid: the node's selector", false, std::nullopt, &owned, 0x3C},
      {"a listing not on show does not count", false, ListedObject{0x2A, true}, &owned, 0x3C},
      {"nothing", false, std::nullopt, nullptr, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DeletionSelector(c.listing, c.row, c.node), c.expect) << c.name;
}

TEST(Deletion, TheExchangeIsSixteenBytesRoutedOrNot) {
  Link link;
  auto ch = std::make_unique<ScriptedChannel>();
  // Kept before the move so the script can still be extended; it stays valid while the link owns
  // the channel.
  ScriptedChannel* channel = ch.get();
  link.DeviceHandle = std::move(ch);
  int checks = 0;

  // The echo "DO 00002A\r" is 10 bytes and the answer "\nOK\r\n\x9B" is 6, which makes the 16.
  // DeleteObject's reply holds only what follows the echo.
  channel->expect("DO 00002A\r", "DO 00002A\r\nOK\r\n\x9B");
  DeleteResult r = DeleteObject(link, CpuRoute(), 0x2A, [&] { ++checks; });
  EXPECT_TRUE(r.outcome.done());
  EXPECT_EQ(r.outcome.log, std::vector<std::string>{"Object 00002A deleted."});
  EXPECT_EQ(r.reply, "\nOK\r\n\x9B");
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(link.eventHookCalls(), 0u);

  // Routed, and the marker: the event fetch runs.
  channel->expect("@05000ADO 000040\r", "DO 000040\r\nER\r\n\xBB");
  r = DeleteObject(link, CpuRoute::Routed(0x05), 0x40);
  // A complete reply that is a refusal: nothing was deleted and nothing says so.
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Refused);
  EXPECT_EQ(r.outcome.step, "DO");
  EXPECT_TRUE(r.outcome.log.empty());
  EXPECT_EQ(link.eventHookCalls(), 1u);

  // Only 14 of the 16 bytes arrive. Despite the "OK" this is Failed, not Refused, and no deletion
  // is logged.
  channel->expect("DO 000041\r", "DO 000041\r\nOK\r");
  r = DeleteObject(link, CpuRoute(), 0x41);
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed);
  EXPECT_TRUE(r.outcome.log.empty());
  EXPECT_EQ(link.eventHookCalls(), 1u);
  EXPECT_TRUE(channel->done());
}

class DeletionOnSim : public ::testing::Test {
 protected:
  // Runs before each fixture test. The targets are shared and these tests delete from them, so the
  // reset must come before the target is fetched.
  void SetUp() override {
    sim::resetSharedTargets();
    target = sim::sharedTarget("sim");
    link.DeviceHandle = sim::makeSimChannel(target);
    ASSERT_TRUE(link.DeviceHandle->open());
  }
  sim::Cpu& cpu(uint8_t n) { return *target->world().cpu(n); }
  // Matches the start of the text, because a node's text can hold more than the process name. The
  // first match wins, and the pointer is valid only while the vector is unchanged.
  const TreeNode* process(const std::vector<TreeNode>& nodes, const std::string& name) {
    for (const TreeNode& n : nodes)
      if (n.text.rfind(name, 0) == 0) return &n;
    return nullptr;
  }

  std::shared_ptr<sim::Target> target;
  Link link;
  PredefinedSelectors selectors;
};

TEST_F(DeletionOnSim, AnOwnedObjectLeavesTheDescriptorTableAndTheTree) {
  std::vector<TreeNode> before = BuildProcessList(link, CpuRoute(), selectors).nodes;
  const TreeNode* monitor = process(before, "Monitor");
  ASSERT_TRUE(monitor);
  // A copy, so the selector and text stay at hand for the comparisons after the deletion.
  const TreeNode victim = monitor->children.back();
  ASSERT_EQ(victim.kind, NodeOwnedObject);

  const DeleteResult r = DeleteObject(link, CpuRoute(), victim.selector);
  EXPECT_TRUE(r.outcome.done());
  EXPECT_EQ(r.reply, "\nOK\r\n\x9B");
  EXPECT_FALSE(cpu(1).objectLength(victim.selector));
  const std::vector<TreeNode> after = BuildProcessList(link, CpuRoute(), selectors).nodes;
  ASSERT_TRUE(process(after, "Monitor"));
  EXPECT_EQ(process(after, "Monitor")->children.size(), monitor->children.size() - 1);
  for (const TreeNode& c : process(after, "Monitor")->children) EXPECT_NE(c.text, victim.text);
}

TEST_F(DeletionOnSim, DeletingAPsoOrACodeObjectChangesTheProcessList) {
  // Taken before any deletion, so its size stays 8 for the last check: losing the PSO keeps the
  // Monitor's row, losing the code object removes Calc's, and 7 nodes remain.
  const auto processes = sim::Processes(cpu(1));
  ASSERT_EQ(processes.size(), 8u);  // four standard processes, two demonstration processes, two interrupt handlers
  const sim::ProcessInfo monitor = processes[0];
  const sim::ProcessInfo calc = processes[3];
  ASSERT_NE(monitor.pso, 0u);

  EXPECT_TRUE(DeleteObject(link, CpuRoute(), monitor.pso).outcome.done());
  std::vector<TreeNode> nodes = BuildProcessList(link, CpuRoute(), selectors).nodes;
  ASSERT_TRUE(process(nodes, "Monitor"));
  EXPECT_EQ(process(nodes, "Monitor")->text, "Monitor");  // no PSO: bare name, no children
  EXPECT_TRUE(process(nodes, "Monitor")->children.empty());
  const auto active = sim::ActiveProcesses(cpu(1));
  EXPECT_EQ(std::count(active.begin(), active.end(), monitor.pso), 0);

  EXPECT_TRUE(DeleteObject(link, CpuRoute(), calc.codeObject).outcome.done());
  nodes = BuildProcessList(link, CpuRoute(), selectors).nodes;
  EXPECT_FALSE(process(nodes, "Calc"));
  EXPECT_EQ(nodes.size(), processes.size() - 1);
}

// A refusal is a complete reply with "ER", and the object must still have its length afterwards.
// The second half shows that a routed deletion touches only the CPU it is routed to.
TEST_F(DeletionOnSim, PredefinedObjectsAreRefusedAndStay) {
  const DeleteResult r = DeleteObject(link, CpuRoute(), 0x0B);
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Refused);
  EXPECT_EQ(r.reply, "\nER\r\n\x9B");
  EXPECT_TRUE(cpu(1).objectLength(0x0B));
  // Routed to CPU 02: its own objects go.
  const uint32_t probeCode = sim::Processes(cpu(2)).back().codeObject;
  EXPECT_TRUE(DeleteObject(link, CpuRoute::Routed(0x02), probeCode).outcome.done());
  EXPECT_FALSE(cpu(2).objectLength(probeCode));
  EXPECT_TRUE(cpu(1).objectLength(probeCode));  // the same selector on CPU 01 is another object
}

}  // namespace
}  // namespace tv
