#include "views/table.h"

namespace tv {

size_t TableView::markedRows() const {
  size_t n = 0;
  for (size_t r = 0; r < rowCount(); ++r) n += rowState(r) != RowState::Complete;
  return n;
}

std::string TextTable::cell(size_t row, size_t column) const {
  if (row >= states_.size() || column >= titles_.size()) return {};
  return cells_[row * titles_.size() + column];
}

void TextTable::resize(size_t rows) {
  cells_.resize(rows * titles_.size());
  states_.resize(rows, RowState::Complete);
}

void TextTable::setCell(size_t row, size_t column, std::string text) {
  if (row >= states_.size() || column >= titles_.size()) return;
  cells_[row * titles_.size() + column] = std::move(text);
}

void TextTable::setRowState(size_t row, RowState state) {
  if (row < states_.size()) states_[row] = state;
}

const char* RowStateName(RowState state) {
  switch (state) {
    case RowState::Complete: return "complete";
    case RowState::NotRead: return "not read";
    case RowState::LookupFailed: return "lookup failed";
  }
  return "complete";
}

}  // namespace tv
