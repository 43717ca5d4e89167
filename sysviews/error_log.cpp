/*
 * Reads the error ring from the target, finds the run of occupied slots, lists it newest first
 * and, unless told to keep the records, zeroes those slots. A slot counts as empty exactly when
 * its eight bytes are zero, so writing zeros is what removes a record. The same run drives both
 * the rows and the clearing writes, which keeps the writes to the slots shown. Nothing is decoded
 * or written until both halves of the ring have been read.
 */
#include "sysviews/error_log.h"

#include <algorithm>

#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv {

namespace {

bool occupied(const ErrorSlots& slots, unsigned slot) {
  const uint8_t* p = slots.data() + (slot % kErrorSlots) * kErrorRecordSize;
  return std::any_of(p, p + kErrorRecordSize, [](uint8_t b) { return b != 0; });
}

void addPieces(std::vector<ErrorLogWrite>& writes, unsigned from, unsigned to) {  // slots [from, to)
  // 32 slots are 256 bytes, the size of the zero buffer the view builder writes from, so a larger
  // piece would read past it. Slots [10, 50) become 256 bytes at offset 80 and 64 bytes at offset
  // 336.
  constexpr unsigned kPiece = 32;
  for (unsigned s = from; s < to; s += kPiece) {
    const unsigned n = std::min(kPiece, to - s);
    writes.push_back({static_cast<uint32_t>(s * kErrorRecordSize), static_cast<uint16_t>(n * kErrorRecordSize)});
  }
}

}  // namespace

ErrorRecord ErrorRecord::decode(const uint8_t* b) {
  ErrorRecord r;
  const ByteSpan record({b, kErrorRecordSize});
  r.selector = static_cast<uint32_t>(record.at(0, 4));
  r.process = static_cast<uint32_t>(record.at(4, 3));
  r.code = b[7];
  return r;
}

unsigned ErrorRun::count() const {
  if (empty()) return 0;
  // A run from 60 to 3 wraps and counts 64 + 3 - 60 = 7 records; start 64 with end 5 counts 5.
  return start < end ? end - start : static_cast<unsigned>(kErrorSlots) + end - start;
}

// Describes a single run, so it takes the occupied slots to be contiguous around the ring. If slot
// 0 is occupied the run may have begun before the wrap: the first loop finds its end, the second
// the start beyond the gap. Slots 60 to 63 and 0 to 2 give {60, 3}; slots 0 to 2 alone give {64,
// 3}.
ErrorRun FindErrorRun(const ErrorSlots& slots) {
  ErrorRun run;
  if (occupied(slots, 0)) {
    unsigned e = 0;
    while (e < kErrorSlots && occupied(slots, e)) ++e;
    // A full ring has no gap to mark the oldest record, so slot 0 is taken as the start.
    if (e == kErrorSlots) return {0, static_cast<unsigned>(kErrorSlots)};
    unsigned s = e;
    while (s < kErrorSlots && !occupied(slots, s)) ++s;  // stops at 64 at the latest: slot 0 is occupied
    return {s, e};
  }
  unsigned s = 1;
  while (s < kErrorSlots && !occupied(slots, s)) ++s;
  if (s == kErrorSlots) return run;
  unsigned e = s;
  while (e < kErrorSlots && occupied(slots, e)) ++e;
  return {s, e};
}

std::string DescribeError(uint8_t code) {
  const unsigned cls = code & 7u;
  const unsigned detail = code >> 3;
  switch (cls) {
    case 1: {
      // Details 31 and 0 have texts of their own and must be tested before the bits are read as
      // separate flags. Otherwise each flag adds its text: code 29 hex has detail 5 and gives
      // "Object limit,PL violation,".
      if (detail == 31) return "Denied access to the another CPU,";
      if (detail == 0) return "Invalid selector,";
      static const char* const bits[] = {"Object limit,", "Read/Write,", "PL violation,", "Task ID,",
                                         "Invalid descriptor,"};
      std::string text;
      for (unsigned b = 0; b < 5; ++b)
        if ((detail >> b) & 1u) text += bits[b];
      return text;
    }
    case 2: {
      static const char* const texts[] = {"Message index out of range of import table,",
                                          "Invalid destination PSO selector,",
                                          "Index out of range of export table,",
                                          "Access denied by provilege level,",
                                          "Access denied by message type,",
                                          "Message queue overflow,",
                                          "Invalid interrupt index,",
                                          "Invalid PSO selector,",
                                          "Context stack overflow,"};
      // In this class the detail is an index, not a set of flags. Values from 9 up leave the
      // switch and read as unknown.
      if (detail < 9) return texts[detail];
      break;
    }
    case 3:
      if (detail == 1) return "Context stack underflow,";
      if (detail == 2) return "Invalid return selector,";
      break;
    default: break;
  }
  return "Unknown error,";
}

const std::vector<std::string>& ErrorLogTitles() {
  static const std::vector<std::string> titles = {"Description", "Code", "Process", "Selector"};
  return titles;
}

std::array<std::string, kErrorColumns> DescribeErrorRow(const ErrorRecord& r) {
  std::string description = DescribeError(r.code);
  if (!description.empty()) description.pop_back();
  return {std::move(description), Hex(r.code, 2), Hex(r.process, 6), Hex(r.selector, 8)};
}

std::vector<ErrorLogWrite> ClearingWrites(const ErrorRun& run) {
  std::vector<ErrorLogWrite> writes;
  if (run.empty()) return writes;
  if (run.start < run.end) {
    addPieces(writes, run.start, run.end);
  } else {
    // A wrapped run is split at the end of the ring because one write covers consecutive bytes.
    // With start 64 the first call adds nothing, and {64, 3} yields one write of 24 bytes at
    // offset 0.
    addPieces(writes, run.start, static_cast<unsigned>(kErrorSlots));
    addPieces(writes, 0, run.end);
  }
  return writes;
}

ErrorLogView BuildErrorLogView(const ViewSession& s, uint32_t selector, bool keepRecords) {
  BusyLease busy(s.link);
  ErrorLogView view;
  s.checkReceiver();
  ErrorSlots slots{};
  if (!s.link.ReadObject(selector, 0, 256, s.prefix, slots.data()) ||
      !s.link.ReadObject(selector, 256, 256, s.prefix, slots.data() + 256)) {
    view.outcome.fail("RO", "the error log could not be read");
    return view;
  }
  view.run = FindErrorRun(slots);
  const unsigned c = view.run.count();
  view.resize(c);
  view.rowSlots.assign(c, 0);
  for (unsigned k = 0; k < c; ++k) {
    // The modulo carries the walk over the wrap and turns start 64 into slot 0. For the run {60,
    // 3}, slot 60 lands in row 6 and slot 2 in row 0.
    const unsigned slot = (view.run.start + k) % kErrorSlots;
    const size_t row = c - 1 - k;  // the oldest record last, the newest first
    auto cells = DescribeErrorRow(ErrorRecord::decode(slots.data() + slot * kErrorRecordSize));
    for (size_t col = 0; col < kErrorColumns; ++col) view.setCell(row, col, std::move(cells[col]));
    view.rowSlots[row] = slot;
  }
  if (!keepRecords) {
    static const uint8_t zeros[256] = {};
    // A clearing write that fails leaves those records to show again next
    // time: the records are shown all the same, the view is not done.
    bool refused = false, failed = false;
    // Each piece is attempted even after one fails, so a single failure leaves as few records
    // behind as possible. The loop works on a copy, which is stored with its result.
    for (ErrorLogWrite w : ClearingWrites(view.run)) {
      const bool sent = s.link.WriteObject(selector, w.offset, w.count, s.prefix, zeros);
      // Asked straight after the write, since it speaks of the last write only, and skipped when
      // the write was not sent.
      const bool refusedHere = sent && s.link.lastWriteRefused();
      w.written = sent && !refusedHere;
      refused = refused || refusedHere;
      failed = failed || !w.written;
      view.writes.push_back(w);
    }
    const char* const why = "the shown records could not all be cleared; they will show again";
    // Tested first because a refused write also sets failed; a refusal anywhere therefore decides
    // the outcome.
    if (refused) {
      view.outcome.refuse("WO", why);
    } else if (failed) {
      view.outcome.fail("WO", why);
    }
  }
  return view;
}

}  // namespace tv
