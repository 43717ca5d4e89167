// The tables of the system state views (descriptor table, interrupt table,
// error log), as data: a title row, data rows of cell texts, and per row
// whether it holds what the target sent. The grid of the main window, the
// command-line tool and the tests all read them through this interface.
//
// A table hands out cell texts on demand, so a listing of 65536 descriptors
// keeps the raw entries, not a million strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "views/view_session.h"

namespace tv {

enum class RowState : uint8_t {
  Complete,      // every cell from the target's reply
  NotRead,       // the reply for this row came short (or the build stopped): only its number
  LookupFailed,  // the row's own data came, a further lookup for it did not
};

class TableView {
 public:
  virtual ~TableView() = default;

  // The texts of row 0.
  virtual const std::vector<std::string>& titles() const = 0;
  // Data rows, the title row not counted.
  virtual size_t rowCount() const = 0;
  // Text of data row `row` (0 = the first data row, grid row 1), column `column`.
  virtual std::string cell(size_t row, size_t column) const = 0;
  virtual RowState rowState(size_t row) const = 0;

  size_t columnCount() const { return titles().size(); }
  // Rows that are not Complete.
  virtual size_t markedRows() const;

  // Done, partial (the reason ends in how many rows are incomplete) or failed.
  Outcome outcome;
};

// Settles a table shown in part at `step`: the reason is `why` and, when rows
// are marked, how many of them ("...: 8 of 256 rows incomplete").
void SettleTablePartial(TableView& table, const std::string& step, const std::string& why);

// A table whose cells are held as texts: the small listings.
class TextTable : public TableView {
 public:
  explicit TextTable(std::vector<std::string> titles) : titles_(std::move(titles)) {}

  const std::vector<std::string>& titles() const override { return titles_; }
  size_t rowCount() const override { return states_.size(); }
  std::string cell(size_t row, size_t column) const override;
  RowState rowState(size_t row) const override { return row < states_.size() ? states_[row] : RowState::NotRead; }
  size_t markedRows() const override;

  // Sets the number of data rows; new rows are empty and Complete.
  void resize(size_t rows);
  // Out-of-range rows and columns are ignored.
  void setCell(size_t row, size_t column, std::string text);
  void setRowState(size_t row, RowState state);

 private:
  std::vector<std::string> titles_;
  // Per row its first cell, and the cells after it up to the last one set
  // (rest_ reaches only as far as the last row with such a cell): a table
  // sized for 65536 rows costs what its rows hold, and a row that shows only
  // its number holds that one text and no list of its own.
  std::vector<std::string> first_;
  std::vector<std::vector<std::string>> rest_;
  std::vector<RowState> states_;
  size_t marked_ = 0;  // rows not Complete, kept as states change
};

// The name of a row state for structured output: "complete", "not read",
// "lookup failed".
const char* RowStateName(RowState state);

}  // namespace tv
