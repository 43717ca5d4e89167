#include "views/table.h"

namespace tv {

size_t TableView::markedRows() const {
  size_t n = 0;
  for (size_t r = 0; r < rowCount(); ++r) n += rowState(r) != RowState::Complete;
  return n;
}

void SettleTablePartial(TableView& table, const std::string& step, const std::string& why) {
  std::string reason = why;
  if (const size_t marked = table.markedRows(); marked > 0)
    reason += ": " + std::to_string(marked) + " of " + std::to_string(table.rowCount()) + " rows incomplete";
  table.outcome.partial(step, std::move(reason), 0, 0);
}

std::string TextTable::cell(size_t row, size_t column) const {
  if (row >= rows_.size() || column >= rows_[row].size()) return {};
  return rows_[row][column];
}

void TextTable::resize(size_t rows) {
  rows_.resize(rows);
  states_.resize(rows, RowState::Complete);
}

void TextTable::setCell(size_t row, size_t column, std::string text) {
  if (row >= states_.size() || column >= titles_.size()) return;
  std::vector<std::string>& cells = rows_[row];
  if (cells.size() <= column) cells.resize(column + 1);
  cells[column] = std::move(text);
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
