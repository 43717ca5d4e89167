/*
 * Pages through one object's bytes as a grid and searches an object for a byte pattern, with reads
 * going through a MemorySource. Most navigation only moves windowStart and raises the rebuild
 * flag; the next rebuild turns font metrics into a column count, finds the object's length if it
 * is still 0, and fills the rows with one range read. A scroll by a single row instead edits the
 * row queue in place and reads that row alone. Cell texts and offset lookups then come from the
 * stored rows without touching the source. The search keeps no view state and reads in overlapping
 * chunks.
 */
#include "browser/memory_view.h"

#include <algorithm>
#include <functional>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

constexpr std::string_view kHeaderPlaceholder = "________";  // the width of an 8-digit offset

// Without a measuring function each text counts as 0 wide, so a data column is just its 6 pixel
// margin and the layout still gets a nonzero divisor.
int width(const GridMetrics& m, std::string_view text) { return m.textWidth ? m.textWidth(text) : 0; }

}  // namespace

// ----- the device source -----

LinkMemorySource::LinkMemorySource(Link& link, std::function<void()> checkReceiver)
    : link_(link), checkReceiver_(std::move(checkReceiver)) {}

int32_t LinkMemorySource::length(uint32_t selector) { return link_.GetObjectLength(prefix_, selector); }

// The receiver check runs ahead of each range read, so a long search repeats it for every chunk.
bool LinkMemorySource::readRange(uint32_t selector, uint32_t offset, uint32_t count, std::vector<uint8_t>& out) {
  if (checkReceiver_) checkReceiver_();
  return link_.ReadObjectRange(selector, offset, count, prefix_, out);
}

// There is one lease slot, so begin/end pairs must not nest: an inner end would release the link
// while the outer operation still runs.
void LinkMemorySource::begin() { busy_.emplace(link_); }

void LinkMemorySource::end() { busy_.reset(); }

// ----- layout -----

MemoryLayout ComputeMemoryLayout(RadixMode mode, const GridMetrics& metrics) {
  MemoryLayout l;
  const int w = width(metrics, RadixPlaceholder(mode)) + 6;
  const int header = width(metrics, kHeaderPlaceholder) + 6;
  // The room for data columns; the 6 is added, as the grid has always done.
  const int a = metrics.width - width(metrics, kHeaderPlaceholder) + 6;
  // The text column takes a character's room per byte, the widest letter
  // measured, and its margin.
  const int perElementText =
      metrics.characters ? width(metrics, std::string(ElementSize(mode), 'W')) : 0;
  // Takes off the text column's own margin; its characters are already charged per element in
  // perElementText.
  const int room = metrics.characters ? a - 6 : a;
  int n = w + perElementText > 0 ? room / (w + perElementText) : 1;
  if (n < 1) n = 1;
  // The column count is the largest power of two that fits: n = 23 gives 16, because 16 > 23 / 2
  // stops the doubling, and n = 1 stays at 1.
  int c = 1;
  while (c <= n / 2) c *= 2;
  l.columns = c;
  l.dataWidth = w;
  l.headerWidth = header;
  // The added margin also keeps this above 0 when nothing can be measured, which matters because
  // hasText tests for exactly that.
  if (metrics.characters) l.textWidth = width(metrics, std::string(c * ElementSize(mode), 'W')) + 6;
  const int rowHeight = metrics.rowHeight > 0 ? metrics.rowHeight : 1;
  // At least one data row, however small the window.
  l.visibleRows = std::max(2, metrics.height / rowHeight);
  return l;
}

// ----- MemoryView -----

void MemoryView::enter(uint32_t sel) {
  selector = sel;
  windowStart = 0;
  objectLength = 0;
  rows_.clear();
  rebuildLater();
}

void MemoryView::leave() {
  selector = 0;
  rows_.clear();
  rebuildLater();
}

// Until the rebuild, radix is new while layout_ and rows_ are still old, so key, cell, cellOf and
// offsetOf all give nothing while the flag is up.
void MemoryView::chooseRadix(RadixMode mode) {
  radix = mode == radix ? RadixMode::Byte : mode;
  rebuildLater();
}

// Formats n bytes, which may be fewer than a full row. With 4-byte elements and n = 6, the first
// cell gets 4 bytes, the second gets the last 2, and the others stay empty.
void MemoryView::fill(Row& row, const uint8_t* data, size_t n) const {
  const size_t s = ElementSize(radix);
  row.cells.assign(static_cast<size_t>(layout_.columns), std::string());
  if (hasText()) row.text = PrintableText(std::span<const uint8_t>(data, n));
  for (size_t c = 0; c < row.cells.size(); ++c) {
    const size_t at = c * s;
    if (at >= n) break;  // the object ends in this row
    row.cells[c] = FormatElement(radix, std::span<const uint8_t>(data + at, std::min(s, n - at)));
  }
}

// On a failed or short read the row keeps its offset and blank cells, so the grid still shows
// where it stands; key ignores the result for that reason.
bool MemoryView::fetchRow(MemorySource& source, Row& row) {
  row.cells.assign(static_cast<size_t>(layout_.columns), std::string());
  row.text.clear();
  if (row.offset >= objectLength) return false;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytesPerRow(), objectLength - row.offset));
  std::vector<uint8_t> data;
  // Counted before the read, so the total covers bytes asked for, even if they never arrive.
  bytesFetched_ += n;
  if (!source.readRange(selector, row.offset, n, data) || data.size() < n) return false;
  fill(row, data.data(), n);
  return true;
}

void MemoryView::rebuild(MemorySource& source, const GridMetrics& metrics) {
  rows_.clear();
  // Lowered before any read, so a failing source is not asked again at every paint.
  rebuild_ = false;
  if (selector == 0) return;
  source.begin();
  layout_ = ComputeMemoryLayout(radix, metrics);
  const uint64_t s = ElementSize(radix);
  const uint64_t columns = static_cast<uint64_t>(layout_.columns);
  // visibleRows includes the header row and is at least 2, so there is room for at least one data
  // row.
  const uint64_t capacity = static_cast<uint64_t>(layout_.visibleRows - 1) * columns;  // h, elements

  if (objectLength == 0) {
    const int32_t length = source.length(selector);
    // An unknown or negative length becomes 0, which shows no data rows and is asked again at the
    // next rebuild.
    objectLength = length > 0 ? static_cast<uint32_t>(length) : 0;
  }
  // The elements left from the window start; a tail shorter than one element
  // counts as one more cell, so it is shown too.
  const uint64_t left = objectLength > windowStart ? uint64_t{objectLength} - windowStart : 0;
  // Rounds up: 10 bytes left in 4-byte elements make 3 cells.
  const uint64_t elements = (left + s - 1) / s;
  uint64_t dataRows = 0;
  // The guard keeps the unsigned subtraction from wrapping at 0. With 35 elements, 16 columns and
  // enough capacity, 34 / 16 + 1 gives 3 rows.
  if (elements > 0) dataRows = (std::min(elements, capacity) - 1) / columns + 1;

  const uint64_t B = columns * s;
  // Rows exist with offsets and blank cells before the read, so a failure leaves a readable frame.
  for (uint64_t k = 0; k < dataRows; ++k) {
    Row row;
    row.offset = static_cast<uint32_t>(windowStart + k * B);
    row.cells.assign(static_cast<size_t>(columns), std::string());
    rows_.push_back(std::move(row));
  }
  if (dataRows > 0) {
    // The read stops at the object's end: 35 bytes in rows of 16 give a count of 35, and the last
    // row, at 32, is filled from 3 bytes.
    const uint64_t end = std::min<uint64_t>(windowStart + dataRows * B, objectLength);
    const uint32_t count = static_cast<uint32_t>(end - windowStart);
    std::vector<uint8_t> data;
    bytesFetched_ += count;
    if (source.readRange(selector, windowStart, count, data) && data.size() >= count) {
      for (uint64_t k = 0; k < dataRows; ++k) {
        const uint64_t at = k * B;
        fill(rows_[static_cast<size_t>(k)], data.data() + at, static_cast<size_t>(std::min<uint64_t>(B, count - at)));
      }
    }
  }
  source.end();
}

bool MemoryView::key(GridKey key, int selectedRow, MemorySource& source) {
  if (selector == 0 || rebuild_ || rows_.empty()) return false;
  const uint64_t B = bytesPerRow();
  // Grid row 0 is the header, so the last data row's grid number equals the number of rows.
  const int lastRow = static_cast<int>(rows_.size());
  // The rows a page moves by: one row stays in view.
  const uint64_t page = (rows_.size() - 1) * B;
  switch (key) {
    case GridKey::Down:
    case GridKey::WheelDown: {
      if (selectedRow != lastRow) return false;
      const uint64_t p = uint64_t{rows_.back().offset} + B;
      if (p >= objectLength) return false;
      source.begin();
      // One row leaves as one enters, so the row count stays the same; windowStart must follow the
      // new front row for later page moves.
      rows_.pop_front();
      Row row;
      row.offset = static_cast<uint32_t>(p);
      rows_.push_back(row);
      windowStart = rows_.front().offset;
      fetchRow(source, rows_.back());
      source.end();
      return true;
    }
    case GridKey::Up:
    case GridKey::WheelUp: {
      if (selectedRow != 1) return false;
      // The window need not start at a multiple of the row length, so a front row with less than a
      // full row above it does not scroll up.
      if (windowStart == 0 || rows_.front().offset < B) return false;
      const uint32_t q = static_cast<uint32_t>(rows_.front().offset - B);
      source.begin();
      rows_.pop_back();
      Row row;
      row.offset = q;
      rows_.push_front(row);
      windowStart = q;
      fetchRow(source, rows_.front());
      source.end();
      return true;
    }
    case GridKey::PageDown:
      if (objectLength < uint64_t{rows_.back().offset} + B) return false;
      // The last row on show becomes the first of the next page.
      windowStart = rows_.back().offset;
      rebuildLater();
      return true;
    case GridKey::PageUp:
      if (windowStart == 0) return false;
      // Clamps instead of wrapping below zero: a start of 100 with a page of 144 goes to 0.
      windowStart = page < windowStart ? static_cast<uint32_t>(windowStart - page) : 0;
      rebuildLater();
      return true;
    case GridKey::CtrlHome:
      if (windowStart == 0) return false;
      windowStart = 0;
      rebuildLater();
      return true;
    case GridKey::CtrlEnd:
      if (page >= objectLength) return false;
      // Counts back from the end without aligning: length 1000 and a page of 144 start the window
      // at 856, even with 16-byte rows.
      windowStart = static_cast<uint32_t>(objectLength - page);
      rebuildLater();
      return true;
  }
  return false;
}

std::string MemoryView::cell(int row, int column) const {
  if (selector == 0 || rebuild_ || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
  if (row == 0 && column == 0) return Hex(selector, 6);
  // Must precede the header row case, since the text column has no element offset to show there.
  if (column == textColumn()) return row == 0 ? std::string() : rows_[static_cast<size_t>(row - 1)].text;
  if (row == 0) return Hex(static_cast<uint64_t>(column - 1) * ElementSize(radix), 2);
  const Row& r = rows_[static_cast<size_t>(row - 1)];
  if (column == 0) return Hex(r.offset, 8);
  return r.cells[static_cast<size_t>(column - 1)];
}

// An index outside the rows gives 0, which a caller cannot tell from a row that really starts at
// 0.
uint32_t MemoryView::rowOffset(int dataRow) const {
  if (dataRow < 0 || static_cast<size_t>(dataRow) >= rows_.size()) return 0;
  return rows_[static_cast<size_t>(dataRow)].offset;
}

bool MemoryView::goTo(uint32_t offset, MemorySource& source) {
  if (selector == 0) return false;
  // A length that remains unknown is 0, so every offset is refused.
  if (offset >= ensureLength(source)) return false;
  // Rows start at multiples of the row length, as they do from offset 0.
  const uint32_t b = static_cast<uint32_t>(std::max<size_t>(bytesPerRow(), 1));
  // Offset 100 with 16-byte rows starts the window at 96.
  windowStart = offset - offset % b;
  rebuildLater();
  return true;
}

uint32_t MemoryView::ensureLength(MemorySource& source) {
  if (objectLength == 0 && selector != 0) {
    source.begin();
    const int32_t length = source.length(selector);
    source.end();
    objectLength = length > 0 ? static_cast<uint32_t>(length) : 0;
  }
  return objectLength;
}

std::optional<std::pair<int, int>> MemoryView::cellOf(uint32_t offset) const {
  if (rebuild_ || offset >= objectLength) return std::nullopt;
  const uint64_t b = bytesPerRow();
  for (size_t k = 0; k < rows_.size(); ++k) {
    const uint64_t start = rows_[k].offset;
    // In a row starting at 96 with 4-byte elements, offset 105 gives (105 - 96) / 4 + 1, column 3.
    if (offset >= start && offset < start + b)
      return std::make_pair(static_cast<int>(k) + 1, static_cast<int>((offset - start) / ElementSize(radix)) + 1);
  }
  return std::nullopt;
}

std::optional<uint32_t> MemoryView::offsetOf(int row, int column) const {
  if (rebuild_ || row < 1 || column < 1 || row >= rowCount() || column >= columnCount()) return std::nullopt;
  const uint32_t start = rows_[static_cast<size_t>(row - 1)].offset;
  const uint64_t at = column == textColumn() ? start : start + uint64_t(column - 1) * ElementSize(radix);
  // Cells after the object's last byte in a partly filled row have no offset.
  if (at >= objectLength) return std::nullopt;
  return static_cast<uint32_t>(at);
}

// ----- find -----

FindResult FindInObject(MemorySource& source, uint32_t selector, uint32_t length, std::span<const uint8_t> pattern,
                        uint32_t from, const TransferProgress& progress, uint32_t chunk) {
  FindResult result;
  const uint64_t m = pattern.size();
  if (m == 0 || m > length) return result;
  if (from >= length) from = 0;
  // A chunk of 0 would never advance the scan.
  chunk = std::max<uint32_t>(chunk, 1);
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  uint64_t scanned = 0;
  // The first match starting in [begin, end), each read overlapping the next
  // by m - 1 bytes.
  auto scan = [&](uint64_t begin, uint64_t end) -> bool {
    std::vector<uint8_t> data;
    for (uint64_t at = begin; at < end; at += chunk) {
      const uint64_t starts = std::min<uint64_t>(chunk, end - at);  // match starts this read covers
      // A 4-byte pattern with 65536 starts reads 65539 bytes, cut off at the object's end.
      const uint64_t count = std::min<uint64_t>(starts + m - 1, length - at);
      if (count < m) break;  // too short for a match: none can start here
      data.clear();
      if (!source.readRange(selector, static_cast<uint32_t>(at), static_cast<uint32_t>(count), data) ||
          data.size() < count) {
        result.outcome.fail("RO", "the read of " + std::to_string(count) + " bytes at offset " + Hex(at, 8) +
                                      "h of object " + Hex(selector, 6) + " failed");
        return true;
      }
      const auto hit = std::search(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), searcher);
      if (hit != data.begin() + static_cast<std::ptrdiff_t>(count) &&
          static_cast<uint64_t>(hit - data.begin()) < starts) {
        result.kind = FindResult::Kind::Found;
        result.offset = static_cast<uint32_t>(at + static_cast<uint64_t>(hit - data.begin()));
        return true;
      }
      scanned += starts;
      if (progress && !progress(std::min<uint64_t>(scanned, length), length)) {
        result.outcome.partial(kStepCancel, "cancelled", std::min<uint64_t>(scanned, length), length);
        return true;
      }
    }
    return false;
  };
  source.begin();
  bool done = scan(from, length);
  if (!done && from > 0) {
    result.wrapped = true;
    // The second pass covers starts below from, but its last read may run past from, so a match
    // straddling that point is still found.
    done = scan(0, std::min<uint64_t>(from, length));
  }
  source.end();
  // Failure and cancel also leave scan with true, so the outcome has to be checked as well;
  // wrapped may have been set before either happened.
  if (!done || !result.outcome.done()) {
    // Nothing found, or a search that did not get to its end: no match to show.
    result.kind = FindResult::Kind::NotFound;
    result.offset = 0;
    result.wrapped = false;
  }
  return result;
}

}  // namespace tv
