/*
 * Tests the text table by replaying short lists of steps on a new table and comparing a text dump
 * of the result. Cells and row states are set through separate calls in any order, and resizing
 * may come between them. The count of marked rows is checked beside the dump, because it has to
 * follow marking, unmarking and shrinking.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/table.h"

namespace tv {
namespace {

// Every cell of the table as one text, "|" between cells, a row per line,
// with its state.
std::string dump(const TableView& t) {
  std::string out;
  for (size_t r = 0; r < t.rowCount(); ++r) {
    // The parentheses are needed: without them the cell's text would join the empty-string branch
    // and vanish from all columns but the first.
    for (size_t c = 0; c < t.columnCount(); ++c) out += (c ? "|" : "") + t.cell(r, c);
    out += std::string(" ") + RowStateName(t.rowState(r)) + "\n";
  }
  return out;
}

// One step on the table: resize to `row` rows, set cell (row, column) to
// `text`, or set row `row` to `state`.
struct Step {
  enum { Resize, Cell, State } kind;
  size_t row = 0;
  size_t column = 0;
  std::string text;
  RowState state = RowState::Complete;
};

// For a resize the row field carries the new row count, not an index.
Step rows(size_t n) { return {Step::Resize, n, 0, {}, RowState::Complete}; }
Step cell(size_t r, size_t c, std::string text) { return {Step::Cell, r, c, std::move(text), RowState::Complete}; }
Step state(size_t r, RowState s) { return {Step::State, r, 0, {}, s}; }

TEST(TextTableTest, CellsReadBackAsSetInAnyOrder) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string cells;
    size_t marked = 0;  // rows not Complete
  };
  // With three columns an empty row dumps as "||". In the last case the table goes from 3 rows to
  // 1 and then 2: "kept" survives in row 0, while the dropped row takes its text and its mark with
  // it, leaving no marked rows.
  const Case cases[] = {
      {"empty rows", {rows(2)}, "|| complete\n|| complete\n", 0},
      {"whole rows left to right",
       {rows(2), cell(0, 0, "0"), cell(0, 1, "1"), cell(0, 2, "2"), cell(1, 0, "10"), cell(1, 1, "11"),
        cell(1, 2, "12")},
       "0|1|2 complete\n10|11|12 complete\n", 0},
      {"last cell first, then the first", {rows(1), cell(0, 2, "c"), cell(0, 0, "a")}, "a||c complete\n", 0},
      {"only the numbers, rows not read",
       {rows(3), cell(0, 0, "0"), cell(1, 0, "1"), cell(2, 0, "2"), state(0, RowState::NotRead),
        state(1, RowState::LookupFailed), state(2, RowState::NotRead)},
       "0|| not read\n1|| lookup failed\n2|| not read\n", 3},
      {"a cell set twice keeps the last text",
       {rows(1), cell(0, 1, "first"), cell(0, 1, "second"), cell(0, 0, "x"), cell(0, 0, "y")},
       "y|second| complete\n", 0},
      {"a row marked twice, another marked and set back",
       {rows(2), state(0, RowState::NotRead), state(0, RowState::LookupFailed), state(1, RowState::NotRead),
        state(1, RowState::Complete)},
       "|| lookup failed\n|| complete\n", 1},
      {"out of range is ignored",
       {rows(1), cell(0, 3, "past the columns"), cell(1, 0, "past the rows"), state(5, RowState::NotRead)},
       "|| complete\n", 0},
      {"shrinking drops rows, growing adds empty complete ones",
       {rows(3), cell(2, 1, "gone"), cell(0, 2, "kept"), state(2, RowState::NotRead), rows(1), rows(2)},
       "||kept complete\n|| complete\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextTable t({"A", "B", "C"});
    for (const Step& s : c.steps) {
      if (s.kind == Step::Resize) t.resize(s.row);
      if (s.kind == Step::Cell) t.setCell(s.row, s.column, s.text);
      if (s.kind == Step::State) t.setRowState(s.row, s.state);
    }
    EXPECT_EQ(dump(t), c.cells);
    // Counts rows, not calls: marking row 0 twice gives 1, and a row set back to Complete no
    // longer counts.
    EXPECT_EQ(t.markedRows(), c.marked);
    // Reading just past the last row or column gives an empty text.
    EXPECT_EQ(t.cell(t.rowCount(), 0), "");
    EXPECT_EQ(t.cell(0, 3), "");
  }
}

}  // namespace
}  // namespace tv
