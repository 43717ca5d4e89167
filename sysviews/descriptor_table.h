// The descriptor table: the 32-byte descriptor entry of every selector, its
// row in the listing, and the listing itself, read by physical address with
// the raw memory read, eight entries per command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "views/table.h"
#include "views/view_session.h"

namespace tv {

inline constexpr size_t kDescriptorSize = 32;

// The descriptor entry, little-endian fields.
struct DescriptorEntry {
  uint64_t base = 0;        // bytes 0..4: units of 32 bytes
  uint16_t taskId = 0;      // bytes 5..6
  uint8_t typeByte = 0;     // byte 7: bits 0..1 type, 2..3 DPL, 4 RE, 5 WE, 6 NE
  uint32_t lowerLink = 0;   // bytes 8..11 (streams: pointer mask in bytes 8..10)
  uint32_t upperLink = 0;   // bytes 12..15 (streams: watchdog in byte 12, width code in bits 6..7 of byte 15)
  uint32_t lowerLimit = 0;  // bytes 16..19: units of 32 bytes
  uint32_t upperLimit = 0;  // bytes 20..23: units of 32 bytes
  uint32_t owner = 0;       // bytes 24..27: PSO selector of the owner

  // From 32 bytes.
  static DescriptorEntry decode(const uint8_t* bytes);
  unsigned type() const { return typeByte & 3u; }
  unsigned dpl() const { return (typeByte >> 2) & 3u; }
};

enum class DescriptorKind : int { NullDescriptor, FreeEntry, FreeSegment, ObjectDescriptor, StreamDescriptor };

DescriptorKind KindOf(const DescriptorEntry& entry, uint32_t index);
// "Null descriptor", "Free entry", "Free segment", "Object", "Stream".
const char* DescriptorTypeText(DescriptorKind kind);

inline constexpr size_t kDescriptorColumns = 14;
// "Selector", "Type", "DPL", ... "Data width".
const std::vector<std::string>& DescriptorTableTitles();

// The 14 cells of the row of the entry at `index`.
std::array<std::string, kDescriptorColumns> DescribeDescriptor(const DescriptorEntry& entry, uint32_t index);
// One of them (what the listing hands out cell by cell).
std::string DescribeDescriptorCell(const DescriptorEntry& entry, uint32_t index, size_t column);

// The listing: one row per entry, the raw entries kept and described on
// demand. Nothing is held per row the target merely claims: the rows read
// are kept as ranges, and of their entries only those that are not all zeros
// (a free entry is 32 zero bytes, and most of a large table is free), so the
// listing costs what came, not what the DTR says.
class DescriptorTableView : public TableView {
 public:
  const std::vector<std::string>& titles() const override { return DescriptorTableTitles(); }
  size_t rowCount() const override { return rows_; }
  std::string cell(size_t row, size_t column) const override;
  RowState rowState(size_t row) const override;
  size_t markedRows() const override { return rows_ - completeRows_; }

  // The DTR as read: table byte address (base × 32) and entry count.
  uint64_t tableAddress = 0;
  uint32_t limit = 0;
  // Exchanges sent (the DTR read included).
  uint64_t exchanges = 0;

  // The entry of a row that was read; false for rows not read.
  bool entry(size_t row, DescriptorEntry& out) const;

  // Building. Every row starts NotRead.
  void setRows(size_t rows);
  // Stores the entries of rows [first, first + count) from raw bytes (32 each).
  void storeEntries(size_t first, const uint8_t* bytes, size_t count);
  void markNotRead(size_t first, size_t count);

  // Bytes held by the listing (the entries kept and the ranges of rows read).
  size_t heapBytes() const;

 private:
  struct KeptEntry {
    uint32_t row;
    std::array<uint8_t, kDescriptorSize> bytes;
  };
  // The entry kept for `row`, or null (a zero entry, or a row not read).
  const KeptEntry* kept(size_t row) const;
  void addComplete(size_t first, size_t end);
  void removeComplete(size_t first, size_t end);

  size_t rows_ = 0;
  // Complete rows as ranges [first, end) by their first row: disjoint and
  // never touching, so rows read in order are one range.
  std::map<size_t, size_t> complete_;
  size_t completeRows_ = 0;
  // The entries that are not all zeros, by row, ascending.
  std::vector<KeptEntry> entries_;
};

// Where a descriptor table may lie: below the system register block, the last
// 128 bytes of the 45-bit physical address space. "" when a table of `limit`
// entries at byte `address` does; else what is wrong with it.
std::string DescriptorTablePlacement(uint64_t address, uint32_t limit);

// Physical address and length of the DTR read.
inline constexpr uint64_t kDtrAddress = 0x1FFFFFFFFF80ull;
// Entries per raw memory read.
inline constexpr uint32_t kDescriptorsPerRead = 8;

// The descriptor table view: receiver check, "RR 1FFFFFFFFF80 8" (exactly 50
// bytes, else Failed with no rows; a table the DTR places past the end of
// physical memory is a garbled reply: Failed with no rows), then the table in
// chunks of 8 entries at base × 32. A short chunk reply fills the rows whose 32 bytes all came and
// marks the others NotRead; after two chunks in a row that bring nothing at
// all the target is taken as silent and the rest is marked NotRead too.
// Progress is (entries done, entries); stopping it marks the rest NotRead.
DescriptorTableView BuildDescriptorTableView(const ViewSession& session);

}  // namespace tv
