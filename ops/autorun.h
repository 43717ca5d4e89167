// The autorun list: the block at the start of the attached CPU's flash that
// names the processes it starts, read through the flash controller's data
// array and written back by erasing the sector and programming it page by
// page through the controller's write buffer. Every exchange is unrouted.
//
// Block: 4096 bytes; bytes 0..63 all FFh; entry k (k = 0..62) at 64 + 64k:
// the name (NUL-terminated, at most 56 characters), the run flag at 58 (FFh
// run, 00h not; any non-zero reads as run), the CPU at 59, the parameter at
// 60..63 (little-endian). Unused bytes are FFh; the first entry whose first
// byte is FFh ends the list.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/outcome.h"
#include "ops/ops_common.h"

namespace tv {

class Link;
class PredefinedSelectors;

inline constexpr size_t kAutorunBlockSize = 4096;
inline constexpr size_t kAutorunEntrySize = 64;
inline constexpr size_t kAutorunNameMax = 56;
inline constexpr size_t kAutorunMaxRows = 62;  // data rows of the editor
inline constexpr size_t kFlashPageSize = 256;

inline constexpr const char* kAutorunCaption = "Autorun";
inline constexpr const char* kAutorunWriteQuestion = "Do You want to erase old and write new autorun block ?";
inline constexpr const char* kAutorunWriteCaption = "Need a confirmation";
inline constexpr const char* kAutorunYes = "Yes";
inline constexpr const char* kAutorunNo = "No";
// "Process name", "CPU", "Parameter", "Run".
const std::array<const char*, 4>& AutorunTitles();

// One row of the editor, as cell texts.
struct AutorunRow {
  std::string name;
  std::string cpu;        // hexadecimal, 2 digits when read
  std::string parameter;  // hexadecimal, 8 digits when read
  std::string run;        // "Yes" or "No"
  friend bool operator==(const AutorunRow&, const AutorunRow&) = default;
};

// The entries of a block, up to the first that starts with FFh.
std::vector<AutorunRow> DecodeAutorunBlock(std::span<const uint8_t> block);

struct AutorunImage {
  std::vector<uint8_t> bytes;         // 4096
  std::vector<size_t> droppedRows;    // rows left out: no name, or one too long
};
// Whether a name can be stored so that it reads back as itself: 1 to 56
// characters, no NUL, and not starting with byte FFh (which marks the end of
// the list, so that row and every row after it would be lost).
bool AutorunNameFits(std::string_view name);

// The block for the rows: rows whose name does not fit (AutorunNameFits) are
// left out; the CPU and parameter are the low 8 and 32 bits of
// their hexadecimal values; the run flag FFh when the cell is exactly "Yes".
AutorunImage BuildAutorunImage(const std::vector<AutorunRow>& rows);

// The editor's model: at least one row, at most 62; knows whether it changed.
class AutorunList {
 public:
  AutorunList() : rows_(1) {}
  // The rows read from the flash (an empty list gets one empty row); unchanged.
  void load(std::vector<AutorunRow> rows);

  const std::vector<AutorunRow>& rows() const { return rows_; }
  bool changed() const { return changed_; }

  // Typing into a cell (column 0..3). A name longer than 56 characters is
  // refused (false, nothing changes).
  bool setCell(size_t row, size_t column, const std::string& text);
  // Double-click on a "Run" cell: "Yes" becomes "No", anything else "Yes".
  void toggleRun(size_t row);
  // Down arrow: adds an empty row when the last row's first three cells are
  // filled and there are fewer than 62 rows. Up arrow: removes the last row
  // when its first three cells are empty and there are at least 2 rows.
  bool addRow();
  bool removeRow();

 private:
  std::vector<AutorunRow> rows_;
  bool changed_ = false;
};

struct AutorunRead {
  std::vector<AutorunRow> rows;
  // Failed at "RO" when a read failed before the list ended (the rows read
  // until then are kept).
  Outcome outcome;
};
// Opening: 0Bh into the control registers at offset 2, then the entries 64
// bytes at a time from offset 64 until one fails or starts with FFh.
AutorunRead ReadAutorunList(Link& link, const PredefinedSelectors& selectors);

enum class AutorunStep {
  None,
  EraseWriteEnable,   // 06 into the write buffer, 1 into the count
  EraseSector,        // 20 00 00 00 into the write buffer, 4 into the count
  PageWriteEnable,
  PageAddress,        // 02 00 p 00
  PageData,           // the 256 bytes at offset 4
  PageProgram,        // 104h into the count
  ReadBack,           // the block could not be read back
};
const char* AutorunStepName(AutorunStep step);

struct AutorunWriteResult {
  AutorunStep failedStep = AutorunStep::None;
  int failedPage = -1;
  int pagesProgrammed = 0;
  bool verified = true;              // the block was to be read back and compared
  bool readBack = false;             // the block was read back in full
  std::vector<uint8_t> flash;        // what the flash holds now (when read back)
  std::vector<size_t> mismatches;    // offsets where it differs from the image
  // Done only when every write went through and the block read back equals
  // the image; a write the target answered "ER" is a refusal. The log lines
  // say what failed and what the flash holds now.
  Outcome outcome;
};

// Erases the sector and programs the pages of `image` up to the first that is
// all FFh; stops at the first write that fails. Then, unless `verify` is
// false, reads the block back and compares it with the image; without the
// read-back a write that went through is done, what the flash holds unknown.
AutorunWriteResult WriteAutorunBlock(Link& link, const PredefinedSelectors& selectors,
                                     const std::vector<uint8_t>& image, const Pause& pause = {}, bool verify = true);

}  // namespace tv
