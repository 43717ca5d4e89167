/*
 * Reads the target's descriptor table by physical address and presents each 32-byte entry as a row
 * of text. The builder takes the table's address and length from the DTR, sizes the view, then
 * fetches entries in chunks. The view keeps raw bytes and a state per row, and decodes an entry
 * when a cell is asked for. An entry's kind, derived from its type bits and index, decides which
 * cells carry text. Rows must be set before entries are stored, because storing ignores rows
 * beyond the current size.
 */
#include "sysviews/descriptor_table.h"

#include <algorithm>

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

// The caller must supply a full entry; bytes 28 to 31 are not decoded. The type byte packs several
// fields: 0x1A gives type 2 (object), DPL 2 and the RE bit.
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

// The index matters only for type 0, where entry 0 is the null descriptor and later ones are free.
// type() is masked to two bits, so the default case stands for type 3 alone.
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
    // Widened to 64 bits before scaling, since a 32-bit product would overflow: the limit FFFFFFFF
    // becomes 1FFFFFFFE0 bytes.
    case 7: return object ? Hex(uint64_t{e.lowerLimit} * 32, 12) : std::string();
    case 8:
      if (object) return Hex(uint64_t{e.upperLimit} * 32, 12);
      if (segment) return Hex(uint64_t{e.upperLimit} * 32, 10);
      return {};
    case 9: return object ? Hex(e.lowerLink, 8) : std::string();
    case 10: return object ? Hex(e.upperLink, 8) : std::string();
    // Streams reuse the two link fields for other data, so columns 9 and 10 stay blank for them
    // and columns 11 to 13 stay blank for objects.
    case 11: return stream ? Hex(e.lowerLink & 0xFFFFFFu, 6) : std::string();
    case 12: return stream ? std::to_string(e.upperLink & 0xFFu) : std::string();
    // The top two bits are a power-of-two code: 0 to 3 give widths 8, 16, 32 and 64. An upperLink
    // of 80000010 thus shows width 32 and, from its low byte, watchdog 16.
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
  states_.assign(rows, RowState::NotRead);
  marked_ = rows;
  raw_.clear();
}

void DescriptorTableView::storeEntries(size_t first, const uint8_t* bytes, size_t count) {
  if (first >= states_.size()) return;
  count = std::min(count, states_.size() - first);
  const size_t end = (first + count) * kDescriptorSize;
  // The buffer grows only as far as the last row stored. Rows skipped on the way are zero-filled,
  // and their state, not their bytes, tells that they were not read.
  if (raw_.size() < end) raw_.resize(end, 0);
  std::copy_n(bytes, count * kDescriptorSize, raw_.begin() + static_cast<ptrdiff_t>(first * kDescriptorSize));
  const auto from = states_.begin() + static_cast<ptrdiff_t>(first);
  // Must run before the states are overwritten: only rows that were not yet Complete lower the
  // count. Storing 8 rows of which 3 were already Complete takes off 5, so repeating a store does
  // not count rows twice.
  marked_ -= static_cast<size_t>(count - std::count(from, from + static_cast<ptrdiff_t>(count), RowState::Complete));
  std::fill_n(from, count, RowState::Complete);
}

// The reverse of storeEntries for states and count. The old bytes stay in the buffer, but entry()
// refuses them because the row is no longer Complete.
void DescriptorTableView::markNotRead(size_t first, size_t count) {
  if (first >= states_.size()) return;
  count = std::min(count, states_.size() - first);
  const auto from = states_.begin() + static_cast<ptrdiff_t>(first);
  marked_ += static_cast<size_t>(std::count(from, from + static_cast<ptrdiff_t>(count), RowState::Complete));
  std::fill_n(from, count, RowState::NotRead);
}

RowState DescriptorTableView::rowState(size_t row) const {
  return row < states_.size() ? states_[row] : RowState::NotRead;
}

bool DescriptorTableView::entry(size_t row, DescriptorEntry& out) const {
  if (rowState(row) != RowState::Complete || (row + 1) * kDescriptorSize > raw_.size()) return false;
  out = DescriptorEntry::decode(raw_.data() + row * kDescriptorSize);
  return true;
}

std::string DescriptorTableView::cell(size_t row, size_t column) const {
  if (row >= states_.size() || column >= kDescriptorColumns) return {};
  DescriptorEntry e;
  // A row that was not read still shows its selector, which comes from the row number and needs no
  // data from the target.
  if (!entry(row, e)) return column == 0 ? Hex(row, 6) : std::string();
  return DescribeDescriptorCell(e, static_cast<uint32_t>(row), column);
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
  // Five bytes of base in 32-byte units, then three bytes of entry count. A base of 1000 hex puts
  // the table at 20000 hex, and a count of 32 takes four chunks; the three-byte field caps the
  // table at 16777215 rows.
  view.tableAddress = ReadLE(dtr, 5) * 32;
  view.limit = static_cast<uint32_t>(ReadLE(dtr + 5, 3));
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
    // Rounds down to entries that arrived in full: 100 bytes out of 256 store three rows, and the
    // other five keep the NotRead state from setRows.
    const size_t whole = std::min(k, r.bytes / kDescriptorSize);
    view.storeEntries(row, chunk, whole);
    if (!r.complete || whole < k) short_ = true;
    // Counts empty failures in a row. A reply with even one byte resets it, so a lone gap in the
    // table does not end the listing.
    silent = r.bytes == 0 && !r.complete ? silent + 1 : 0;
    // Moves on by what was asked for, not by what came, which keeps address and row in step.
    // Missing rows are not asked for again.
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
  // A stop requested after the last chunk does not make a fully read table partial. When chunks
  // came short and the loop also stopped, the reason for the stop is the one given.
  if (short_ || (stopped && row < view.limit)) SettleTablePartial(view, "RR", why.empty() ? "some replies came short" : why);
  return view;
}

}  // namespace tv
