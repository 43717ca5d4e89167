// The instruction-set list: the ordered list of up to 32 instruction-set
// description files. A file's position is its instruction-set number. The
// list is read from the settings at start-up, written back at exit, and
// edited only in the "Instruction sets" dialog, whose list state and button
// rules InstructionSetEditor holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tv {

// Full paths, position = instruction-set number.
using InstructionSetList = std::vector<std::string>;
inline constexpr size_t kMaxInstructionSets = 32;

// The dialog's own copy of the list and its selection. Nothing reaches the
// application's list until the dialog closes with OK (items()).
class InstructionSetEditor {
 public:
  InstructionSetEditor() = default;
  // Entries past the 32nd are dropped.
  explicit InstructionSetEditor(InstructionSetList items);

  const InstructionSetList& items() const { return items_; }
  // The selected index, -1 when none.
  int selected() const { return selected_; }

  // A click on an item (an index out of range clears the selection), then
  // the state update.
  void click(int index);
  // The state update: with no selection and a non-empty list, item 0 is
  // selected. Run when the dialog is shown and after every change.
  void update();

  bool canAdd() const { return items_.size() < kMaxInstructionSets; }
  bool canDelete() const { return selected_ >= 0; }
  bool canMoveUp() const { return selected_ > 0; }
  bool canMoveDown() const { return selected_ >= 0 && static_cast<size_t>(selected_) + 1 < items_.size(); }

  // "Add...": appends the path (the same path may stand more than once);
  // false when the list is full or the path is empty.
  bool add(const std::string& path);
  // "Delete": removes the selected item; the selection then falls to item 0.
  bool removeSelected();
  // "Move up" / "Move down": the selected item changes place with its
  // neighbour and stays selected.
  bool moveUp();
  bool moveDown();

 private:
  InstructionSetList items_;
  int selected_ = -1;
};

}  // namespace tv
