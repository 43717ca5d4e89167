/*
 * Turns the interrupt table of the target into a grid, following a chain of reads: INTCR gives the
 * table's selector and entry count, the table gives the entries, and each used entry leads through
 * its handler's PSO to one export entry. BuildInterruptTableView drives the chain and keeps the
 * failure counters that decide when to give up. DescribeInterrupt formats a row from what was
 * obtained, so a row whose lookup failed still shows its process and index. Failures after INTCR
 * don't discard rows; they become row states and one partial outcome settled at the end.
 */
#include "sysviews/interrupt_table.h"

#include <algorithm>
#include <set>

#include "link/read_memory.h"
#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv {

namespace {

// The callers hold `bytes` (at most 4) bytes at p.
uint32_t le32(const uint8_t* p, size_t bytes) { return static_cast<uint32_t>(ByteSpan({p, bytes}).at(0, bytes)); }

const char* enabled(bool on) { return on ? "Enabled" : "Disabled"; }

}  // namespace

// Each number takes three bytes, so both stay below 0x1000000. Bytes 3 and 7 are not looked at: an
// entry with only those set still counts as unused.
InterruptEntry InterruptEntry::decode(const uint8_t* b) {
  InterruptEntry e;
  e.process = le32(b, 3);
  e.procedureIndex = le32(b + 4, 3);
  return e;
}

// The order must match the cell indexes filled in DescribeInterrupt, where cells[3] is "Code
// object" and so on up to cells[10].
const std::vector<std::string>& InterruptTableTitles() {
  static const std::vector<std::string> titles = {
      "Interrupt",  "Process selector",    "Procedure index",   "Code object",
      "Entry offset", "Entry PL",          "Entry type",        "Hardware interrupts",
      "Process switching", "Message processing", "CPL and Task ID from"};
  return titles;
}

const char* EntryTypeText(unsigned type) {
  static const char* const names[] = {"Interrupt", "Procedure", "System message", "Regular message"};
  // The mask keeps the index within the four names for whatever value is passed; 5 gives
  // "Procedure".
  return names[type & 3u];
}

std::array<std::string, kInterruptColumns> DescribeInterrupt(const InterruptEntry& entry, uint32_t index,
                                                             const std::optional<ExportEntry>& exportEntry) {
  std::array<std::string, kInterruptColumns> cells;
  cells[0] = std::to_string(index);
  cells[1] = Hex(entry.process, 6);
  cells[2] = std::to_string(entry.procedureIndex);
  // An unused entry and a failed lookup end here with the same empty cells. Only the row state set
  // by the caller tells them apart.
  if (!entry.used() || !exportEntry) return cells;
  const ExportEntry& x = *exportEntry;
  cells[3] = Hex(x.codeSelector & 0xFFFFFFu, 6);
  cells[4] = Hex(x.entryOffset, 8);
  cells[5] = std::to_string(x.entryPl & 3u);
  cells[6] = EntryTypeText(x.entryType);
  cells[7] = enabled(x.interruptsEnabled);
  cells[8] = enabled(x.switchingEnabled);
  cells[9] = enabled(x.messagesEnabled);
  cells[10] = x.fromRequester ? "requester" : "code object";
  return cells;
}

InterruptTableView BuildInterruptTableView(const ViewSession& s) {
  BusyLease busy(s.link);
  InterruptTableView view;
  s.checkReceiver();
  uint8_t intcr[8] = {};
  if (!ReadMemory(s.link, kIntcrAddress, sizeof intcr, s.prefix, intcr).complete) {
    view.outcome.fail("RR", "the INTCR register could not be read");
    return view;
  }
  // The count comes from two bytes, so it can't exceed 65535. That bounds the resize below and
  // keeps the offset `first * 8` under 524288.
  view.tableSelector = le32(intcr, 3);
  view.entries = le32(intcr + 4, 2);
  view.resize(view.entries);

  std::vector<uint8_t> chunk(kInterruptsPerRead * 8);
  bool readFailures = false, lookupFailures = false, stopped = false, silent = false, userStopped = false;
  int failedInARow = 0;
  // Handlers whose PSO the target refused to read: the entries that name
  // them again are not looked up again.
  std::set<uint32_t> refusedHandlers;
  // Lookups in a row that got no reply at all: after two the target has
  // stopped answering, and every further read would only wait its time-out.
  int silentLookups = 0;
  // Finds an entry's export entry in two steps, first the export table's offset in the handler's
  // PSO, then the 8 bytes at that offset plus 8 times the index. Offset 0x200 and index 5 read at
  // 0x228. Once silentLookups reaches 2 it returns nothing without touching the link, so the
  // counter can't fall again.
  auto lookUp = [&](const InterruptEntry& e) -> std::optional<ExportEntry> {
    if (refusedHandlers.count(e.process) != 0 || silentLookups >= 2) return std::nullopt;
    s.checkReceiver();
    uint8_t field[4];
    uint8_t bytes[8];
    if (!s.link.ReadObject(e.process, kPsoExportTableOffsetField, 4, s.prefix, field)) {
      const LinkFault fault = s.link.lastExchangeFault();
      // Only a refusal of this first read bars the handler. A refusal of the second concerns one
      // export entry, and other indexes of the same handler are still tried.
      if (fault == LinkFault::Refused) refusedHandlers.insert(e.process);
      silentLookups = fault == LinkFault::NoReply ? silentLookups + 1 : 0;
      return std::nullopt;
    }
    const bool read = s.link.ReadObject(e.process, le32(field, 4) + 8 * e.procedureIndex, 8, s.prefix, bytes);
    silentLookups = !read && s.link.lastExchangeFault() == LinkFault::NoReply ? silentLookups + 1 : 0;
    if (!read) return std::nullopt;
    return ExportEntry::decode(bytes);
  };
  for (uint32_t first = 0; first < view.entries && !stopped;) {
    // The last read is shortened to what remains: with 65535 entries it covers 31 entries, 248
    // bytes.
    const uint32_t k = std::min(view.entries - first, kInterruptsPerRead);
    s.checkReceiver();
    const bool chunkOk = s.link.ReadObject(view.tableSelector, first * 8, static_cast<uint16_t>(8 * k), s.prefix,
                                           chunk.data());
    failedInARow = chunkOk ? 0 : failedInARow + 1;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t n = first + i;
      if (!chunkOk) {
        view.setCell(n, 0, std::to_string(n));
        view.setRowState(n, RowState::NotRead);
        readFailures = true;
        continue;
      }
      const InterruptEntry e = InterruptEntry::decode(chunk.data() + 8 * i);
      std::optional<ExportEntry> exportEntry;
      if (e.used()) {
        exportEntry = lookUp(e);
        if (!exportEntry) {
          view.setRowState(n, RowState::LookupFailed);
          lookupFailures = true;
        }
      }
      auto cells = DescribeInterrupt(e, n, exportEntry);
      for (size_t c = 0; c < kInterruptColumns; ++c) view.setCell(n, c, std::move(cells[c]));
    }
    // Advanced before the checks below, so the progress counts this chunk as done and the NotRead
    // marking starts at the first row not attempted.
    first += k;
    // Two reads in a row without the entries, or two lookups in a row
    // without a reply: the target has stopped answering, and each further
    // read would only wait for its time-out (a table of 65535 entries is
    // 2048 reads).
    silent = (failedInARow >= 2 || silentLookups >= 2) && first < view.entries;
    // Progress isn't reported once the target is silent, so giving up is never mistaken for a stop
    // by the user.
    userStopped = !silent && !s.report(first, view.entries);
    if (silent || userStopped) {
      for (uint32_t n = first; n < view.entries; ++n) {
        view.setCell(n, 0, std::to_string(n));
        view.setRowState(n, RowState::NotRead);
      }
      stopped = true;
    }
  }
  if (readFailures || lookupFailures || stopped) {
    // The order of the tests picks the most decisive cause. `silent` stays false when the last
    // chunk was reached, so lookups that went quiet there, as in a table of 10 entries, get their
    // own message: no row was left unread, only unresolved.
    SettleTablePartial(view, "RO",
                       silent && failedInARow >= 2 ? "two reads of the table in a row failed; the rest was not read"
                       : silent                    ? "two lookups in a row got no reply; the rest was not read"
                       : userStopped               ? "the listing was stopped"
                       : silentLookups >= 2        ? "two lookups in a row got no reply; the entries after them were not looked up"
                       : readFailures              ? "some interrupt entries could not be read"
                                                   : "some export entries could not be read");
  }
  return view;
}

}  // namespace tv
