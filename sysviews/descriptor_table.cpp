/*
 * Reads a processor's descriptor table over the link, keeps it compactly and turns entries into
 * text cells. BuildDescriptorTableView finds the table through the DTR and fills a
 * DescriptorTableView chunk by chunk; a cell is decoded from the kept bytes when it is asked for.
 * The view relies on two structures together: a sorted list of non-zero entries, and disjoint row
 * ranges telling which rows were read. A row inside a range without a kept entry is all zeros,
 * while a row outside the ranges is unknown. setRows comes first, because storing and marking clip
 * to its row count.
 */
#include "sysviews/descriptor_table.h"

#include <algorithm>
#include <iterator>

#include "link/read_memory.h"
#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv {

namespace {

std::string objectAttributes(uint8_t typeByte) {
  std::string s;
  if (typeByte & 0x10) s += "RE";
  if (typeByte & 0x20) s += ",WE";
  if (typeByte & 0x40) s += ",NE";
  return s;
}

}  // namespace

// Fields are little-endian at fixed offsets, so `b` must hold at least 28 bytes; what follows them
// is not decoded. Base and limits stay in units of 32 bytes here and are scaled when shown.
DescriptorEntry DescriptorEntry::decode(const uint8_t* b) {
  DescriptorEntry e;
  e.base = ReadLE(b, 5);
  e.taskId = static_cast<uint16_t>(ReadLE(b + 5, 2));
  e.typeByte = b[7];
  e.lowerLink = static_cast<uint32_t>(ReadLE(b + 8, 4));
  e.upperLink = static_cast<uint32_t>(ReadLE(b + 12, 4));
  e.lowerLimit = static_cast<uint32_t>(ReadLE(b + 16, 4));
  e.upperLimit = static_cast<uint32_t>(ReadLE(b + 20, 4));
  e.owner = static_cast<uint32_t>(ReadLE(b + 24, 4));
  return e;
}

// The index matters for type 0 alone: such an entry is the null descriptor in row 0 and a free
// entry elsewhere. Types other than 0, 1 and 2 count as streams.
DescriptorKind KindOf(const DescriptorEntry& e, uint32_t index) {
  switch (e.type()) {
    case 0: return index == 0 ? DescriptorKind::NullDescriptor : DescriptorKind::FreeEntry;
    case 1: return DescriptorKind::FreeSegment;
    case 2: return DescriptorKind::ObjectDescriptor;
    default: return DescriptorKind::StreamDescriptor;
  }
}

const char* DescriptorTypeText(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::NullDescriptor: return "Null descriptor";
    case DescriptorKind::FreeEntry: return "Free entry";
    case DescriptorKind::FreeSegment: return "Free segment";
    case DescriptorKind::ObjectDescriptor: return "Object";
    case DescriptorKind::StreamDescriptor: return "Stream";
  }
  return "Free entry";
}

const std::vector<std::string>& DescriptorTableTitles() {
  // The order must match the column numbers in DescribeDescriptorCell's switch.
  static const std::vector<std::string> titles = {
      "Selector",    "Type",       "DPL",        "Attributes",   "Task ID",  "Owner",     "Base",
      "Lower limit", "Upper limit", "Lower link", "Upper link", "Pointer mask", "Watchdog", "Data width"};
  return titles;
}

std::string DescribeDescriptorCell(const DescriptorEntry& e, uint32_t index, size_t column) {
  const DescriptorKind kind = KindOf(e, index);
  const bool object = kind == DescriptorKind::ObjectDescriptor;
  const bool stream = kind == DescriptorKind::StreamDescriptor;
  const bool segment = kind == DescriptorKind::FreeSegment;
  switch (column) {
    case 0: return Hex(index, 6);
    case 1: return DescriptorTypeText(kind);
    case 2: return object || stream ? std::to_string(e.dpl()) : std::string();
    case 3:
      if (object) return objectAttributes(e.typeByte);
      if (stream) return (e.typeByte & 0x40) ? "NE" : "";
      return {};
    case 4: return object || stream ? Hex(e.taskId, 4) : std::string();
    case 5: return object || stream ? Hex(e.owner, 6) : std::string();
    case 6: return object || stream || segment ? Hex(e.base * 32, 12) : std::string();
    // Widened before scaling: a limit of 0x08000000 times 32 is 0x100000000, which 32-bit
    // arithmetic would wrap to 0.
    case 7: return object ? Hex(uint64_t{e.lowerLimit} * 32, 12) : std::string();
    case 8:
      if (object) return Hex(uint64_t{e.upperLimit} * 32, 12);
      if (segment) return Hex(uint64_t{e.upperLimit} * 32, 10);
      return {};
    case 9: return object ? Hex(e.lowerLink, 8) : std::string();
    case 10: return object ? Hex(e.upperLink, 8) : std::string();
    // Streams reuse the two link fields. With an upper link of 0x80000005 the watchdog is 5 (low
    // byte) and the top two bits are 2, giving a data width of 8 << 2 = 32.
    case 11: return stream ? Hex(e.lowerLink & 0xFFFFFFu, 6) : std::string();
    case 12: return stream ? std::to_string(e.upperLink & 0xFFu) : std::string();
    case 13: return stream ? std::to_string(8u << ((e.upperLink >> 30) & 3u)) : std::string();
    default: return {};
  }
}

std::array<std::string, kDescriptorColumns> DescribeDescriptor(const DescriptorEntry& e, uint32_t index) {
  std::array<std::string, kDescriptorColumns> cells;
  for (size_t c = 0; c < kDescriptorColumns; ++c) cells[c] = DescribeDescriptorCell(e, index, c);
  return cells;
}

// ----- the listing -----

void DescriptorTableView::setRows(size_t rows) {
  rows_ = rows;
  complete_.clear();
  completeRows_ = 0;
  entries_.clear();
}

// Keeps the ranges disjoint and non-touching, so rowState needs to look at one range only. With
// [0,4) and [8,12) held, adding [4,8) absorbs both and leaves [0,12). The range must not be empty.
void DescriptorTableView::addComplete(size_t first, size_t end) {
  // Merge with every range that overlaps or touches [first, end).
  auto it = complete_.upper_bound(first);
  if (it != complete_.begin() && std::prev(it)->second >= first) --it;
  while (it != complete_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    // Absorbed ranges are taken off the count and the merged one added whole, so a row read twice
    // counts once: [0,10) plus [5,15) goes 10, 0, 15.
    completeRows_ -= it->second - it->first;
    it = complete_.erase(it);
  }
  complete_.emplace(first, end);
  completeRows_ += end - first;
}

// Cuts [first, end) out of the ranges, keeping what sticks out on either side: [0,100) less
// [40,60) leaves [0,40) and [60,100), and the count drops from 100 to 80.
void DescriptorTableView::removeComplete(size_t first, size_t end) {
  auto it = complete_.upper_bound(first);
  if (it != complete_.begin()) --it;
  while (it != complete_.end() && it->first < end) {
    const size_t from = it->first, to = it->second;
    // The step back may land on a range that ends before the cut; it stays whole.
    if (to <= first) {
      ++it;
      continue;
    }
    it = complete_.erase(it);
    completeRows_ -= to - from;
    if (from < first) {
      complete_.emplace(from, first);
      completeRows_ += first - from;
    }
    if (to > end) {
      complete_.emplace(end, to);
      completeRows_ += to - end;
    }
  }
}

void DescriptorTableView::storeEntries(size_t first, const uint8_t* bytes, size_t count) {
  if (first >= rows_) return;
  // `first` is below rows_ here, so the subtraction cannot wrap.
  count = std::min(count, rows_ - first);
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + i * kDescriptorSize;
    const auto row = static_cast<uint32_t>(first + i);
    const bool zero = std::all_of(e, e + kDescriptorSize, [](uint8_t b) { return b == 0; });
    // Rows come in order while a listing is built: most go on at the end.
    auto at = !entries_.empty() && entries_.back().row < row
                  ? entries_.end()
                  : std::lower_bound(entries_.begin(), entries_.end(), row,
                                     [](const KeptEntry& k, uint32_t r) { return k.row < r; });
    // `at` is the row's own entry or the place where it belongs, which keeps the list sorted for
    // the binary searches.
    const bool there = at != entries_.end() && at->row == row;
    if (zero) {
      // A row that has become zero must lose its old entry, or kept() would go on returning the
      // former bytes.
      if (there) entries_.erase(at);
      continue;
    }
    if (!there) at = entries_.insert(at, KeptEntry{row, {}});
    std::copy_n(e, kDescriptorSize, at->bytes.begin());
  }
  // Zero rows are marked too; this is what sets them apart from rows not read.
  addComplete(first, first + count);
}

// Kept bytes stay in entries_, but entry() checks the row's state first and so does not hand them
// out.
void DescriptorTableView::markNotRead(size_t first, size_t count) {
  if (first >= rows_) return;
  count = std::min(count, rows_ - first);
  if (count > 0) removeComplete(first, first + count);
}

RowState DescriptorTableView::rowState(size_t row) const {
  if (row >= rows_) return RowState::NotRead;
  auto it = complete_.upper_bound(row);
  if (it == complete_.begin()) return RowState::NotRead;
  --it;
  return row < it->second ? RowState::Complete : RowState::NotRead;
}

// Null means either an all-zero row or one without stored bytes; rowState tells which.
const DescriptorTableView::KeptEntry* DescriptorTableView::kept(size_t row) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), row,
                             [](const KeptEntry& k, size_t r) { return k.row < r; });
  return at != entries_.end() && at->row == row ? &*at : nullptr;
}

// `out` is left untouched when the row was not read.
bool DescriptorTableView::entry(size_t row, DescriptorEntry& out) const {
  if (rowState(row) != RowState::Complete) return false;
  static const std::array<uint8_t, kDescriptorSize> zeros{};
  const KeptEntry* k = kept(row);
  out = DescriptorEntry::decode(k ? k->bytes.data() : zeros.data());
  return true;
}

size_t DescriptorTableView::heapBytes() const {
  // A map node holds its key and value and three links and a colour.
  constexpr size_t kRangeNode = 2 * sizeof(size_t) + 4 * sizeof(void*);
  return entries_.capacity() * sizeof(KeptEntry) + complete_.size() * kRangeNode;
}

std::string DescriptorTableView::cell(size_t row, size_t column) const {
  if (row >= rows_ || column >= kDescriptorColumns) return {};
  DescriptorEntry e;
  // The selector is just the row number, so it is shown even for an unread row, whose other cells
  // stay blank.
  if (!entry(row, e)) return column == 0 ? Hex(row, 6) : std::string();
  return DescribeDescriptorCell(e, static_cast<uint32_t>(row), column);
}

std::string DescriptorTablePlacement(uint64_t address, uint32_t limit) {
  const uint64_t bytes = uint64_t{limit} * kDescriptorSize;
  // The address is tested first so that the subtraction cannot wrap. A table ending exactly at
  // kDtrAddress still fits.
  if (address <= kDtrAddress && bytes <= kDtrAddress - address) return {};
  return "the DTR places a table of " + std::to_string(limit) + " entries at " + Hex(address, 12) +
         "h, past the end of physical memory (the system register block starts at " + Hex(kDtrAddress, 12) + "h)";
}

DescriptorTableView BuildDescriptorTableView(const ViewSession& s) {
  BusyLease busy(s.link);
  DescriptorTableView view;
  s.checkReceiver();
  uint8_t dtr[8] = {};
  ++view.exchanges;
  if (!ReadMemory(s.link, kDtrAddress, sizeof dtr, s.prefix, dtr).complete) {
    view.outcome.fail("RR", "the DTR register could not be read");
    return view;
  }
  // The DTR's first five bytes give the base in units of 32 bytes, the next three the number of
  // entries.
  view.tableAddress = ReadLE(dtr, 5) * 32;
  view.limit = static_cast<uint32_t>(ReadLE(dtr + 5, 3));
  if (const std::string problem = DescriptorTablePlacement(view.tableAddress, view.limit); !problem.empty()) {
    s.link.noteFailure(LinkFault::Garbled, "RR", problem);
    view.outcome.fail("RR", "the DTR register does not describe a descriptor table");
    return view;
  }
  view.setRows(view.limit);

  uint8_t chunk[kDescriptorsPerRead * kDescriptorSize];
  uint64_t address = view.tableAddress;
  size_t row = 0;
  int silent = 0;
  bool stopped = false, short_ = false;
  std::string why;
  while (row < view.limit) {
    const size_t k = std::min<size_t>(view.limit - row, kDescriptorsPerRead);
    s.checkReceiver();
    ++view.exchanges;
    const MemoryRead r = ReadMemory(s.link, address, static_cast<uint32_t>(k * kDescriptorSize), s.prefix, chunk);
    // An entry cut off at the end of a short reply is not stored, so its row stays unread.
    const size_t whole = std::min(k, r.bytes / kDescriptorSize);
    view.storeEntries(row, chunk, whole);
    if (!r.complete || whole < k) short_ = true;
    // Counts consecutive failed reads that brought no bytes at all; any other reply resets it, and
    // two in a row end the listing.
    silent = r.bytes == 0 && !r.complete ? silent + 1 : 0;
    // Moves on by the full chunk even after a short reply, keeping address and row in step and
    // leaving the gap as unread rows.
    address += k * kDescriptorSize;
    row += k;
    if (silent >= 2) {
      why = "the target stopped answering";
      stopped = true;
      break;
    }
    if (!s.report(row, view.limit)) {
      why = "the listing was stopped";
      stopped = true;
      break;
    }
  }
  // A stop requested after the last chunk does not make the listing partial, as row has reached
  // the limit by then. A stop reason takes precedence over the short-reply text.
  if (short_ || (stopped && row < view.limit)) SettleTablePartial(view, "RR", why.empty() ? "some replies came short" : why);
  return view;
}

}  // namespace tv
