/*
 * Holds the text cells and row states of a table and reports a table that was only partly read.
 * The first column is stored apart from the others, whose storage grows only as cells are set. A
 * running count of incomplete rows follows each change of size or state, so that asking for it
 * needs no pass over the rows.
 */
#include "views/table.h"

#include <algorithm>

namespace tv {

size_t TableView::markedRows() const {
  size_t n = 0;
  for (size_t r = 0; r < rowCount(); ++r) n += rowState(r) != RowState::Complete;
  return n;
}

void SettleTablePartial(TableView& table, const std::string& step, const std::string& why) {
  std::string reason = why;
  // With 3 of 40 rows marked, the reason ends in ": 3 of 40 rows incomplete"; with none marked it
  // is `why` alone.
  if (const size_t marked = table.markedRows(); marked > 0)
    reason += ": " + std::to_string(marked) + " of " + std::to_string(table.rowCount()) + " rows incomplete";
  table.outcome.partial(step, std::move(reason), 0, 0);
}

std::string TextTable::cell(size_t row, size_t column) const {
  if (row >= first_.size()) return {};
  if (column == 0) return first_[row];
  // A row whose later columns were never set may have no entry here; its cells read as empty.
  if (row >= rest_.size()) return {};
  const std::vector<std::string>& rest = rest_[row];
  return column - 1 < rest.size() ? rest[column - 1] : std::string();
}

size_t TextTable::markedRows() const { return marked_; }

void TextTable::resize(size_t rows) {
  // The marked rows about to be cut off must leave the count while their states still exist.
  if (rows < states_.size()) {
    const auto from = states_.begin() + static_cast<ptrdiff_t>(rows);
    marked_ -= static_cast<size_t>(std::count_if(from, states_.end(), [](RowState s) { return s != RowState::Complete; }));
  }
  first_.resize(rows);
  // Only ever shortened here; setCell() lengthens it when needed.
  if (rest_.size() > rows) rest_.resize(rows);
  states_.resize(rows, RowState::Complete);
}

void TextTable::setCell(size_t row, size_t column, std::string text) {
  if (row >= states_.size() || column >= titles_.size()) return;
  if (column == 0) {
    first_[row] = std::move(text);
    return;
  }
  if (rest_.size() <= row) rest_.resize(row + 1);
  std::vector<std::string>& rest = rest_[row];
  if (rest.size() < column) {
    // Rows are mostly filled cell by cell: room for the whole row at once.
    rest.reserve(titles_.size() - 1);
    // Column 0 is stored elsewhere, so column 3 needs three places and goes to index 2.
    rest.resize(column);
  }
  rest[column - 1] = std::move(text);
}

void TextTable::setRowState(size_t row, RowState state) {
  if (row >= states_.size()) return;
  // Takes the old state out of the count before adding the new one, so setting the same state
  // twice changes nothing.
  marked_ -= states_[row] != RowState::Complete;
  marked_ += state != RowState::Complete;
  states_[row] = state;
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
