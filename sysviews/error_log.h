// The system error log: a ring of 64 records of 8 bytes at the start of the
// "Error log" object. The view shows the occupied run newest first and then
// empties those slots in the target by writing zeros, so every record is
// shown once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "views/table.h"
#include "views/view_session.h"

namespace tv {

inline constexpr size_t kErrorSlots = 64;
inline constexpr size_t kErrorRecordSize = 8;
using ErrorSlots = std::array<uint8_t, kErrorSlots * kErrorRecordSize>;

struct ErrorRecord {
  uint32_t selector = 0;  // bytes 0..3
  uint32_t process = 0;   // bytes 4..6: PSO selector
  uint8_t code = 0;       // byte 7: bits 0..2 class, 3..7 detail

  static ErrorRecord decode(const uint8_t* bytes);  // 8 bytes
};

// The occupied run: slots start, start + 1, ... up to but not including end,
// wrapping from 63 to 0; start may be 64, standing for slot 0. Empty when both
// are 0.
struct ErrorRun {
  unsigned start = 0;
  unsigned end = 0;
  bool empty() const { return start == 0 && end == 0; }
  // The number of records: end − start when start < end, else 64 + end − start.
  unsigned count() const;
  friend bool operator==(const ErrorRun&, const ErrorRun&) = default;
};

ErrorRun FindErrorRun(const ErrorSlots& slots);

// The description text of a code byte, with its final comma ("Invalid
// selector," ...); the view shows it without the last character.
std::string DescribeError(uint8_t code);

inline constexpr size_t kErrorColumns = 4;
// "Description", "Code", "Process", "Selector".
const std::vector<std::string>& ErrorLogTitles();
std::array<std::string, kErrorColumns> DescribeErrorRow(const ErrorRecord& record);

// One clearing write: `count` zero bytes at byte `offset` of the log.
struct ErrorLogWrite {
  uint32_t offset = 0;
  uint16_t count = 0;
  bool written = true;  // after the view: whether the target took the write
  friend bool operator==(const ErrorLogWrite&, const ErrorLogWrite&) = default;
};
// The writes that empty the slots of a run, in pieces of at most 32 slots.
std::vector<ErrorLogWrite> ClearingWrites(const ErrorRun& run);

struct ErrorLogView : TextTable {
  ErrorLogView() : TextTable(ErrorLogTitles()) {}
  ErrorRun run;
  // The slot each data row came from.
  std::vector<unsigned> rowSlots;
  // The clearing writes sent (empty with keepRecords).
  std::vector<ErrorLogWrite> writes;
};

// The error log view: receiver check, two reads of 256 bytes (either fails:
// Failed, nothing shown, nothing written), the run newest first, then the
// clearing writes unless `keepRecords`. A clearing write that fails or is
// refused leaves the rows shown and the outcome failed (or refused) at "WO":
// those records show again next time.
ErrorLogView BuildErrorLogView(const ViewSession& session, uint32_t errorLogSelector, bool keepRecords = false);

}  // namespace tv
