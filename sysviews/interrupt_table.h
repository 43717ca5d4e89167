// The interrupt table: entry n names the PSO of the process that handles
// interrupt n and the index of the serving procedure in that process's table
// of exported procedures. The listing shows, for every used entry, the export
// entry it leads to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/pso_layout.h"
#include "views/table.h"
#include "views/view_session.h"

namespace tv {

// INTCR as the raw memory read sees it.
inline constexpr uint64_t kIntcrAddress = 0x1FFFFFFFFFB0ull;
// Interrupt entries per object read.
inline constexpr uint32_t kInterruptsPerRead = 32;
// Offset, within a PSO, of the field holding its export table's offset.
inline constexpr uint32_t kPsoExportTableOffsetField = 12;

// The 8-byte interrupt entry.
struct InterruptEntry {
  uint32_t process = 0;         // bytes 0..2: PSO selector of the handler; 0 = unused
  uint32_t procedureIndex = 0;  // bytes 4..6: index into the handler's export table

  static InterruptEntry decode(const uint8_t* bytes);  // 8 bytes
  bool used() const { return process != 0; }
};

inline constexpr size_t kInterruptColumns = 11;
// "Interrupt", "Process selector", ... "CPL and Task ID from".
const std::vector<std::string>& InterruptTableTitles();
// "Interrupt", "Procedure", "System message", "Regular message" by type 0..3.
const char* EntryTypeText(unsigned type);

// The row of interrupt `index`. Columns 3..10 are filled from `exportEntry`
// when the entry is used and its export entry was read; otherwise empty.
std::array<std::string, kInterruptColumns> DescribeInterrupt(const InterruptEntry& entry, uint32_t index,
                                                             const std::optional<ExportEntry>& exportEntry);

struct InterruptTableView : TextTable {
  InterruptTableView() : TextTable(InterruptTableTitles()) {}
  uint32_t tableSelector = 0;  // from INTCR
  uint32_t entries = 0;        // from INTCR
};

// The interrupt table view: receiver check, "RR 1FFFFFFFFFB0 8" (exactly 50
// bytes, else Failed), the table object in reads of 32 entries, and for every
// used entry two reads of its handler's PSO (the export table offset at 12,
// then the export entry). A chunk that fails leaves its rows with their number
// only, NotRead; a failed export lookup leaves columns 3..10 empty and the row
// LookupFailed. A handler whose PSO the target refused to read is not asked
// for again by the entries after it; after two reads of the table, or two
// lookups, in a row that got no reply the target is taken as silent and
// nothing more is read (the rest NotRead, or LookupFailed where the entry
// came).
InterruptTableView BuildInterruptTableView(const ViewSession& session);

}  // namespace tv
