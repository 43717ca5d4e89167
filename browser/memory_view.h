// The memory grid as a model: `MemoryView` holds the object on show, the
// window start, the object length and the radix mode, lays the grid out from
// the font metrics, fetches only the rows that fit, and pages. The widget
// only displays the texts it produces and forwards keys and wheel turns.
//
// Grid coordinates: row 0 is the header row, column 0 the row-header column;
// data cell (row r >= 1, column c >= 1) shows element c - 1 of data row r - 1;
// with a text column, the last column shows the row's bytes as characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/link.h"
#include "link/outcome.h"
#include "link/progress.h"
#include "views/radix.h"

namespace tv {

class Link;

// Where the bytes come from: the device through the link, or a test's own.
class MemorySource {
 public:
  virtual ~MemorySource() = default;
  // The object's length in bytes ("GL"); 0 when unknown or no object.
  virtual int32_t length(uint32_t selector) = 0;
  // `count` bytes at `offset` (the range read, checked against the length by
  // the source itself); false leaves `out` empty.
  virtual bool readRange(uint32_t selector, uint32_t offset, uint32_t count, std::vector<uint8_t>& out) = 0;
  // Around every operation of the view (rebuild, scroll): the link is busy.
  virtual void begin() {}
  virtual void end() {}
};

// The device: GetObjectLength and ReadObjectRange routed to one CPU (the
// prefix of the view's CPU, fixed when the view opens an object), CheckReceiver
// before the reads, the link busy while an operation runs.
class LinkMemorySource : public MemorySource {
 public:
  LinkMemorySource(Link& link, std::function<void()> checkReceiver = {});
  // The CPU the reads go to from now on.
  void setPrefix(CpuRoute prefix) { prefix_ = prefix; }
  CpuRoute prefix() const { return prefix_; }
  int32_t length(uint32_t selector) override;
  bool readRange(uint32_t selector, uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override;
  void begin() override;
  void end() override;

 private:
  Link& link_;
  std::function<void()> checkReceiver_;
  CpuRoute prefix_;
  std::optional<BusyLease> busy_;
};

// What the layout is measured with: the grid's client size, its default row
// height and the text width of its font.
struct GridMetrics {
  int width = 0;
  int height = 0;
  int rowHeight = 1;
  std::function<int(std::string_view)> textWidth;
  // A text column after the data (each byte as a character): its room is
  // taken from the data columns, so the whole row still fits the width.
  bool characters = false;
};

// The column layout for a radix mode: C data columns of `dataWidth` pixels,
// the header column `headerWidth` wide, room for `visibleRows` rows (header
// row included).
struct MemoryLayout {
  int columns = 1;
  int dataWidth = 0;
  int headerWidth = 0;
  int visibleRows = 2;
  int textWidth = 0;  // the text column; 0: the grid has none
};

MemoryLayout ComputeMemoryLayout(RadixMode mode, const GridMetrics& metrics);

// Keys and wheel turns that page the grid.
enum class GridKey { Up, Down, PageUp, PageDown, CtrlHome, CtrlEnd, WheelUp, WheelDown };

class MemoryView {
 public:
  // ----- the model's fields -----
  uint32_t selector = 0;        // 0: the grid is in table mode
  uint32_t windowStart = 0;     // object offset of the first data row
  uint32_t objectLength = 0;    // as "GL" reported it; 0 = not yet known
  RadixMode radix = RadixMode::Byte;

  // Memory mode for `sel`: window start and length 0, the grid to be rebuilt.
  void enter(uint32_t sel);
  // Table mode (selector 0).
  void leave();
  bool inMemoryMode() const { return selector != 0; }

  // A radix item was chosen: choosing the checked one again leaves "Byte"
  // checked. The window start is kept; the grid is to be rebuilt.
  void chooseRadix(RadixMode mode);

  // The grid is 1 x 1 until the next rebuild: the signal to lay it out again.
  bool needsRebuild() const { return rebuild_; }
  void invalidate() { rebuild_ = true; }

  // Lays the grid out and fetches the visible rows (one range read).
  void rebuild(MemorySource& source, const GridMetrics& metrics);
  // Builds only when the grid waits for it (the paint step).
  void ensureBuilt(MemorySource& source, const GridMetrics& metrics) {
    if (selector != 0 && rebuild_) rebuild(source, metrics);
  }

  // A paging key or wheel turn with the selected cell in grid row
  // `selectedRow`. Scrolling by a row fetches that row only; page moves ask
  // for a rebuild. Returns true when the view changed (or waits for a
  // rebuild), false when the key does nothing here and the cursor just moves.
  bool key(GridKey key, int selectedRow, MemorySource& source);

  // Go to `offset`: the rows are built again from the row that holds it, so
  // it shows in the first data row (the length is asked first when not yet
  // known). False, and nothing changed, when it lies beyond the object's end.
  bool goTo(uint32_t offset, MemorySource& source);
  // Asks "GL" when the length is not yet known; the length after.
  uint32_t ensureLength(MemorySource& source);

  // ----- the grid's content -----
  int columnCount() const { return rebuild_ ? 1 : layout_.columns + 1 + (hasText() ? 1 : 0); }
  // The text column (the row's bytes as characters) is the last column.
  bool hasText() const { return layout_.textWidth > 0; }
  int textColumn() const { return hasText() ? layout_.columns + 1 : -1; }
  int rowCount() const { return rebuild_ ? 1 : static_cast<int>(rows_.size()) + 1; }
  const MemoryLayout& layout() const { return layout_; }
  // The text of grid cell (row, column); empty outside the grid.
  std::string cell(int row, int column) const;
  // The object offset shown by data row `dataRow` (0-based).
  uint32_t rowOffset(int dataRow) const;
  size_t bytesPerRow() const { return static_cast<size_t>(layout_.columns) * ElementSize(radix); }
  // The data cell that shows the byte at `offset`, when its row is on show.
  std::optional<std::pair<int, int>> cellOf(uint32_t offset) const;
  // The offset of the first byte a cell shows (the row's first for the text
  // column); nullopt for a header cell, an empty cell or outside the grid.
  std::optional<uint32_t> offsetOf(int row, int column) const;

  // Bytes the view has asked the source for, all told (for measurements).
  uint64_t bytesFetched() const { return bytesFetched_; }

 private:
  struct Row {
    uint32_t offset = 0;
    std::vector<std::string> cells;  // `columns` texts
    std::string text;                // the text column
  };
  void fill(Row& row, const uint8_t* data, size_t n) const;
  bool fetchRow(MemorySource& source, Row& row);
  void rebuildLater() { rebuild_ = true; }

  MemoryLayout layout_;
  std::deque<Row> rows_;
  bool rebuild_ = true;
  uint64_t bytesFetched_ = 0;
};

// Finding bytes in an object, from `from` to its end and then from its start
// (the search wraps once), in reads of `chunk` bytes that overlap by the
// pattern's length less one, so a match across two reads is found.
struct FindResult {
  enum class Kind { Found, NotFound };
  Kind kind = Kind::NotFound;
  uint32_t offset = 0;   // Found: where the bytes start
  bool wrapped = false;  // Found before `from`, after the search passed the object's end
  // Done when the search ran to its end, found or not; partial at
  // kStepCancel (the bytes searched) when the progress stopped it; failed at
  // "RO" naming the offset of the read that failed. Found/NotFound hold only
  // for a search that is done.
  Outcome outcome;
};
FindResult FindInObject(MemorySource& source, uint32_t selector, uint32_t length, std::span<const uint8_t> pattern,
                        uint32_t from, const TransferProgress& progress = {}, uint32_t chunk = 64 * 1024);

}  // namespace tv
