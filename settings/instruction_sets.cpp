/*
 * Keeps a selection index in step with an ordered list of paths: each edit changes the list first,
 * then update() brings the selection back into range.
 */
#include "settings/instruction_sets.h"

#include <utility>

namespace tv {

// Selects nothing yet; the selection stays -1 until update() or a change runs.
InstructionSetEditor::InstructionSetEditor(InstructionSetList items) : items_(std::move(items)) {
  if (items_.size() > kMaxInstructionSets) items_.resize(kMaxInstructionSets);
}

void InstructionSetEditor::click(int index) {
  // An out-of-range click on a non-empty list ends on item 0, since update() replaces the -1.
  selected_ = index >= 0 && static_cast<size_t>(index) < items_.size() ? index : -1;
  update();
}

void InstructionSetEditor::update() {
  if (selected_ >= static_cast<int>(items_.size())) selected_ = -1;
  if (selected_ < 0 && !items_.empty()) selected_ = 0;
}

bool InstructionSetEditor::add(const std::string& path) {
  if (!canAdd() || path.empty()) return false;
  items_.push_back(path);
  update();
  return true;
}

bool InstructionSetEditor::removeSelected() {
  if (!canDelete()) return false;
  items_.erase(items_.begin() + selected_);
  // Without this reset the index would pass to the item that followed; update() turns -1 into 0,
  // unless the list is now empty.
  selected_ = -1;
  update();
  return true;
}

bool InstructionSetEditor::moveUp() {
  if (!canMoveUp()) return false;
  std::swap(items_[static_cast<size_t>(selected_)], items_[static_cast<size_t>(selected_) - 1]);
  --selected_;
  update();
  return true;
}

bool InstructionSetEditor::moveDown() {
  if (!canMoveDown()) return false;
  std::swap(items_[static_cast<size_t>(selected_)], items_[static_cast<size_t>(selected_) + 1]);
  ++selected_;
  update();
  return true;
}

}  // namespace tv
