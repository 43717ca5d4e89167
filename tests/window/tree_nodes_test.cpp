/*
 * Pins down the tree branch built for one CPU: its own values, the order and kinds of its
 * children, and the number in its label. The branch is a plain value, so the tests need no window.
 */
#include "views/tree_nodes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tv {
namespace {

TEST(CpuBranch, FixedChildrenInOrderWithTheirKinds) {
  const TreeNode branch = BuildCpuBranch(0x05);
  EXPECT_EQ(branch.text, "Core 05");
  EXPECT_EQ(branch.kind, NodeCpu);
  EXPECT_EQ(branch.ref, 5u);
  EXPECT_EQ(branch.selector, 0u);

  std::vector<std::pair<std::string, int>> children;
  for (const TreeNode& c : branch.children) children.emplace_back(c.text, c.kind);
  // The kinds are written as numbers so that renumbering the enum fails here; Files (6) stands
  // before Processes (5), so position and kind differ.
  const std::vector<std::pair<std::string, int>> expected = {
      {"System registers", 1}, {"Descriptos table", 2}, {"Interrupt table", 3},
      {"System errors", 4},    {"Files", 6},            {"Processes", 5},
  };
  EXPECT_EQ(children, expected);

  // Stops before the last child, because Processes alone starts with a placeholder beneath it.
  for (size_t i = 0; i + 1 < branch.children.size(); ++i) EXPECT_TRUE(branch.children[i].children.empty());
  const TreeNode& processes = branch.children.back();
  ASSERT_EQ(processes.children.size(), 1u);
  EXPECT_EQ(processes.children[0].text, "<empty>");
  EXPECT_EQ(processes.children[0].kind, NodePlaceholder);
  EXPECT_EQ(processes.children[0].kind, -1);
}

TEST(CpuBranch, CpuNumberAsTwoUpperCaseHexDigits) {
  struct Case {
    uint8_t cpu;
    const char* text;
  };
  // 2Ah and FFh show the upper case, 00h and 01h the leading zero.
  for (const Case& c : {Case{0x00, "Core 00"}, Case{0x01, "Core 01"}, Case{0x2A, "Core 2A"}, Case{0xFF, "Core FF"}}) {
    EXPECT_EQ(CpuNodeText(c.cpu), c.text);
    const TreeNode b = BuildCpuBranch(c.cpu);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.ref, c.cpu);
  }
}

}  // namespace
}  // namespace tv
