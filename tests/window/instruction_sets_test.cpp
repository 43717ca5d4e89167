/*
 * Exercises the list rules of InstructionSetEditor without a window: each test builds an editor,
 * applies clicks, moves, deletions or additions, and compares the items and the selected index. A
 * new editor has no selection (-1) until a call such as update() or click() sets one. The four
 * availability flags are gathered into one struct so that a single comparison covers them
 * together.
 */
#include "settings/instruction_sets.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

struct Buttons {
  bool add, del, up, down;
  bool operator==(const Buttons&) const = default;
};

Buttons buttonsOf(const InstructionSetEditor& e) { return {e.canAdd(), e.canDelete(), e.canMoveUp(), e.canMoveDown()}; }

TEST(InstructionSetEditor, StateUpdateSelectsTheFirstItemAndSetsTheButtons) {
  InstructionSetEditor empty;
  empty.update();
  EXPECT_EQ(empty.selected(), -1);
  EXPECT_EQ(buttonsOf(empty), (Buttons{true, false, false, false}));

  InstructionSetEditor e({"/a.isa", "/b.isa", "/c.isa"});
  EXPECT_EQ(e.selected(), -1);
  e.update();
  EXPECT_EQ(e.selected(), 0);
  EXPECT_EQ(buttonsOf(e), (Buttons{true, true, false, true}));
  e.click(1);
  EXPECT_EQ(buttonsOf(e), (Buttons{true, true, true, true}));
  e.click(2);
  EXPECT_EQ(buttonsOf(e), (Buttons{true, true, true, false}));
  // A click beside the items leaves no selection, so the update picks item 0.
  e.click(7);
  // Index 7 lies outside 0 to 2.
  EXPECT_EQ(e.selected(), 0);
}

TEST(InstructionSetEditor, MovesKeepTheItemSelectedAndStopAtTheEnds) {
  InstructionSetEditor e({"/a", "/b", "/c"});
  e.click(0);
  // A refused move returns false and changes nothing, as the order checked after the next move
  // shows.
  EXPECT_FALSE(e.moveUp());
  EXPECT_TRUE(e.moveDown());
  EXPECT_EQ(e.items(), (InstructionSetList{"/b", "/a", "/c"}));
  EXPECT_EQ(e.selected(), 1);
  EXPECT_TRUE(e.moveDown());
  EXPECT_EQ(e.items(), (InstructionSetList{"/b", "/c", "/a"}));
  EXPECT_EQ(e.selected(), 2);
  EXPECT_FALSE(e.moveDown());
  EXPECT_TRUE(e.moveUp());
  EXPECT_TRUE(e.moveUp());
  EXPECT_EQ(e.items(), (InstructionSetList{"/a", "/b", "/c"}));
  EXPECT_EQ(e.selected(), 0);
}

TEST(InstructionSetEditor, DeleteFallsBackToTheFirstItem) {
  InstructionSetEditor e({"/a", "/b", "/c"});
  e.click(2);
  // Removing index 2 selects index 0, not the new last item, so the next two removals take "/a"
  // and then "/b".
  EXPECT_TRUE(e.removeSelected());
  EXPECT_EQ(e.items(), (InstructionSetList{"/a", "/b"}));
  EXPECT_EQ(e.selected(), 0);
  EXPECT_TRUE(e.removeSelected());
  EXPECT_TRUE(e.removeSelected());
  EXPECT_TRUE(e.items().empty());
  EXPECT_EQ(e.selected(), -1);
  EXPECT_FALSE(e.removeSelected());
}

TEST(InstructionSetEditor, AddAppendsDuplicatesUpToThirtyTwo) {
  InstructionSetEditor e({"/x"});
  e.update();
  EXPECT_TRUE(e.add("/x"));
  EXPECT_EQ(e.items(), (InstructionSetList{"/x", "/x"}));
  EXPECT_EQ(e.selected(), 0);  // adding keeps the selection
  EXPECT_FALSE(e.add(""));     // nothing chosen
  while (e.items().size() < kMaxInstructionSets) ASSERT_TRUE(e.add("/n"));
  EXPECT_FALSE(e.canAdd());
  EXPECT_FALSE(e.add("/too-many"));
  EXPECT_EQ(e.items().size(), 32u);

  InstructionSetList forty(40, "/p");
  // The limit also holds at construction: of 40 paths the editor keeps 32.
  EXPECT_EQ(InstructionSetEditor(forty).items().size(), 32u);
}

}  // namespace
}  // namespace tv
