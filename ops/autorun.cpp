/*
 * Keeps the list of processes started automatically, which lies in a block of flash behind a
 * controller. Flash entries become rows through decodeEntry, AutorunList edits the rows,
 * BuildAutorunImage packs them into a block, and WriteAutorunBlock erases, programs and compares
 * that block. Flash instructions are first laid into the controller's write buffer and then sent
 * by writing their length to its count register. Both directions skip the first entry slot and
 * take a first byte of FFh as the end of the list.
 */
#include "ops/autorun.h"

#include <algorithm>
#include <cstring>

#include "link/link.h"
#include "link/text_parse.h"
#include "settings/selectors.h"

namespace tv {

namespace {

constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kSectorErase = 0x20;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kFastRead = 0x0B;
// The flash is not asked whether it has finished, so these fixed pauses are all that separates an
// erase or a program from the next instruction.
constexpr int kErasePauseMs = 500;
constexpr int kProgramPauseMs = 50;
constexpr CpuRoute kUnrouted;

bool firstThreeFilled(const AutorunRow& r) { return !r.name.empty() && !r.cpu.empty() && !r.parameter.empty(); }
bool firstThreeEmpty(const AutorunRow& r) { return r.name.empty() && r.cpu.empty() && r.parameter.empty(); }

// Puts `count` into the controller's count register: it then sends that
// many bytes of the write buffer to the flash.
// A write the target refused ("ER") did not happen: it fails like one whose
// acknowledgement never came.
bool sendBuffer(Link& link, const PredefinedSelectors& s, uint16_t count) {
  // Low byte first: a count of 260 (0x0104) goes out as 04 01.
  const uint8_t bytes[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  return link.WriteObject(s.flashControl(), 0, 2, kUnrouted, bytes) && !link.lastWriteRefused();
}

// Only fills the buffer; nothing reaches the flash until sendBuffer gives the length.
bool toBuffer(Link& link, const PredefinedSelectors& s, uint32_t offset, const uint8_t* bytes, uint16_t n) {
  return link.WriteObject(s.flashWriteBuffer(), offset, n, kUnrouted, bytes) && !link.lastWriteRefused();
}

}  // namespace

const std::array<const char*, 4>& AutorunTitles() {
  static const std::array<const char*, 4> titles{"Process name", "CPU", "Parameter", "Run"};
  return titles;
}

namespace {

// One 64-byte entry; the name ends at its NUL (or at the run flag).
AutorunRow decodeEntry(const uint8_t* e) {
  AutorunRow r;
  // Bytes 0 to 57 hold the name, 58 the run flag, 59 the CPU and 60 to 63 the parameter, low byte
  // first: 78 56 34 12 reads as "12345678". The limit keeps a name without a NUL from running into
  // the flag.
  r.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 58));
  r.cpu = Hex(e[59], 2);
  r.parameter = Hex(uint32_t{e[60]} | (uint32_t{e[61]} << 8) | (uint32_t{e[62]} << 16) | (uint32_t{e[63]} << 24), 8);
  r.run = e[58] != 0 ? kAutorunYes : kAutorunNo;
  return r;
}

}  // namespace

bool AutorunNameFits(std::string_view name) {
  // A first byte FFh reads as the end of the list, a NUL as the end of the name.
  return !name.empty() && name.size() <= kAutorunNameMax && static_cast<uint8_t>(name[0]) != 0xFF &&
         name.find('\0') == std::string_view::npos;
}

std::vector<AutorunRow> DecodeAutorunBlock(std::span<const uint8_t> block) {
  std::vector<AutorunRow> rows;
  // The bound leaves out an incomplete entry at the end of a short block.
  for (size_t at = kAutorunEntrySize; at + kAutorunEntrySize <= block.size(); at += kAutorunEntrySize) {
    if (block[at] == 0xFF) break;
    rows.push_back(decodeEntry(block.data() + at));
  }
  return rows;
}

// Rows that do not fit are reported by index and take no slot, so the entries stay contiguous. A
// gap would read as the end of the list and hide everything behind it.
AutorunImage BuildAutorunImage(const std::vector<AutorunRow>& rows) {
  AutorunImage image;
  // FFh is what erased flash holds, so unused slots end the list and unused pages need no
  // programming.
  image.bytes.assign(kAutorunBlockSize, 0xFF);
  size_t at = kAutorunEntrySize;
  for (size_t i = 0; i < rows.size(); ++i) {
    const AutorunRow& r = rows[i];
    if (!AutorunNameFits(r.name) || at + kAutorunEntrySize > kAutorunBlockSize) {
      image.droppedRows.push_back(i);
      continue;
    }
    uint8_t* e = image.bytes.data() + at;
    std::memcpy(e, r.name.data(), r.name.size());
    // The NUL goes in before the flag: for a name filling all 58 bytes it would land on byte 58,
    // where the flag then replaces it.
    e[r.name.size()] = 0;
    e[58] = r.run == kAutorunYes ? 0xFF : 0x00;
    // Only the low eight bits are kept, so "1FF" is stored as FFh.
    e[59] = static_cast<uint8_t>(HexToInt64(r.cpu));
    const uint32_t p = static_cast<uint32_t>(HexToInt64(r.parameter));
    for (int k = 0; k < 4; ++k) e[60 + k] = static_cast<uint8_t>(p >> (8 * k));
    at += kAutorunEntrySize;
  }
  return image;
}

void AutorunList::load(std::vector<AutorunRow> rows) {
  rows_ = std::move(rows);
  if (rows_.size() > kAutorunMaxRows) rows_.resize(kAutorunMaxRows);
  // One row is always kept, as addRow and removeRow look at rows_.back() without checking for an
  // empty list.
  if (rows_.empty()) rows_.emplace_back();
  changed_ = false;
}

bool AutorunList::setCell(size_t row, size_t column, const std::string& text) {
  if (row >= rows_.size() || column > 3) return false;
  // An empty name is let through here, so a cell can be cleared; BuildAutorunImage drops such a
  // row later. The other columns are not checked.
  if (column == 0 && !text.empty() && !AutorunNameFits(text)) return false;
  AutorunRow& r = rows_[row];
  std::string* cell[] = {&r.name, &r.cpu, &r.parameter, &r.run};
  *cell[column] = text;
  changed_ = true;
  return true;
}

void AutorunList::toggleRun(size_t row) {
  if (row >= rows_.size()) return;
  // Whatever is not kAutorunYes, an empty cell included, turns into yes.
  rows_[row].run = rows_[row].run == kAutorunYes ? kAutorunNo : kAutorunYes;
  changed_ = true;
}

bool AutorunList::addRow() {
  // The last row has to be filled first, its run cell aside, so blank rows cannot pile up at the
  // end.
  if (!firstThreeFilled(rows_.back()) || rows_.size() >= kAutorunMaxRows) return false;
  rows_.emplace_back();
  changed_ = true;
  return true;
}

bool AutorunList::removeRow() {
  if (!firstThreeEmpty(rows_.back()) || rows_.size() < 2) return false;
  rows_.pop_back();
  changed_ = true;
  return true;
}

AutorunRead ReadAutorunList(Link& link, const PredefinedSelectors& selectors) {
  AutorunRead result;
  const uint8_t fastRead = kFastRead;
  // The read instruction is set before the first access to the flash data array, which the loop
  // then reads one entry at a time, stopping at the end mark instead of fetching the whole block.
  link.WriteObject(selectors.flashControl(), 2, 1, kUnrouted, &fastRead);
  uint8_t entry[kAutorunEntrySize];
  for (uint32_t at = kAutorunEntrySize; at + kAutorunEntrySize <= kAutorunBlockSize; at += kAutorunEntrySize) {
    if (!link.ReadObject(selectors.flashData(), at, kAutorunEntrySize, kUnrouted, entry)) {
      // Rows read before the failure stay in the result, next to the failed outcome.
      result.outcome.fail("RO", "a read of the flash data array failed; the list ends there");
      break;
    }
    if (entry[0] == 0xFF) break;
    result.rows.push_back(decodeEntry(entry));
  }
  return result;
}

const char* AutorunStepName(AutorunStep step) {
  switch (step) {
    case AutorunStep::None: return "none";
    case AutorunStep::EraseWriteEnable: return "write enable before the sector erase";
    case AutorunStep::EraseSector: return "sector erase";
    case AutorunStep::PageWriteEnable: return "write enable before a page program";
    case AutorunStep::PageAddress: return "page program instruction";
    case AutorunStep::PageData: return "page data";
    case AutorunStep::PageProgram: return "page program";
    case AutorunStep::ReadBack: return "read-back";
  }
  return "?";
}

namespace {

// The log lines and the verdict: what failed and what the flash holds now.
void settle(AutorunWriteResult& r, bool refused) {
  Outcome& o = r.outcome;
  // A failed read-back is left to the second half, which reports it together with the state of the
  // flash.
  if (r.failedStep != AutorunStep::None && r.failedStep != AutorunStep::ReadBack) {
    std::string where = AutorunStepName(r.failedStep);
    // The erase steps carry page -1, so no page is named for them.
    if (r.failedPage >= 0) where += " of page " + std::to_string(r.failedPage);
    o.addLog("Autorun block not written: the " + where + (refused ? " was refused by the target" : " failed"));
    if (refused) {
      o.refuse("WO", "the target refused the " + where);
    } else {
      o.fail("WO", "the " + where + " failed");
    }
  }
  // Without verification there is nothing to say about the contents, and the untouched readBack
  // would pass for a failed read.
  if (!r.verified) return;
  if (!r.readBack) {
    o.addLog("The autorun block could not be read back: what the flash holds is unknown");
    o.fail(kStepReadBack, "the autorun block could not be read back");
  } else if (!r.mismatches.empty()) {
    o.addLog("The flash differs from the new autorun block in " + std::to_string(r.mismatches.size()) +
             " bytes, the first at offset " + Hex(r.mismatches.front(), 4));
    // An all-FFh sector means the old list is gone and no new entry is in place, which matters
    // more to the user than the number of differing bytes.
    const bool erased = std::all_of(r.flash.begin(), r.flash.end(), [](uint8_t b) { return b == 0xFF; });
    if (erased) {
      o.addLog("The autorun sector is erased: no process starts automatically");
    } else {
      o.addLog("The autorun sector now lists " + std::to_string(DecodeAutorunBlock(r.flash).size()) + " entries");
    }
    o.fail(kStepReadBack, "the flash differs from the new autorun block first at offset " + Hex(r.mismatches.front(), 4));
  }
}

}  // namespace

// The first failing step stops the writing but not the read-back: once the erase has run the old
// list may be lost, so with `verify` the flash is read in either case and settle() reports what it
// holds.
AutorunWriteResult WriteAutorunBlock(Link& link, const PredefinedSelectors& s, const std::vector<uint8_t>& image,
                                     const Pause& pause, bool verify) {
  AutorunWriteResult r;
  r.verified = verify;
  bool refused = false;
  auto fail = [&](AutorunStep step, int page) {
    r.failedStep = step;
    r.failedPage = page;
    // Taken at once, as the write that prepares the read-back would replace the link's answer.
    // Returning false lets the call stand as the right-hand side of the || chains.
    refused = link.lastWriteRefused();
    return false;
  };
  const uint8_t writeEnable = kWriteEnable;
  const uint8_t erase[4] = {kSectorErase, 0, 0, 0};
  // Flash drops its write enable after each erase or program, so the instruction is repeated
  // before every one of them.
  bool ok = (toBuffer(link, s, 0, &writeEnable, 1) && sendBuffer(link, s, 1)) ||
            fail(AutorunStep::EraseWriteEnable, -1);
  ok = ok && ((toBuffer(link, s, 0, erase, 4) && sendBuffer(link, s, 4)) || fail(AutorunStep::EraseSector, -1));
  if (ok) RunPause(pause, kErasePauseMs, link.clock());
  for (int p = 0; ok && p < static_cast<int>(kAutorunBlockSize / kFlashPageSize); ++p) {
    const uint8_t* page = image.data() + static_cast<size_t>(p) * kFlashPageSize;
    if (image.size() < (static_cast<size_t>(p) + 1) * kFlashPageSize) break;
    // Programming FFh changes nothing on erased flash. As entries are packed from the front, the
    // first blank page of a built image means that the rest is blank too.
    if (std::all_of(page, page + kFlashPageSize, [](uint8_t b) { return b == 0xFF; })) break;
    // The three bytes after the instruction are the address, highest first, so page 3 starts at 00
    // 03 00.
    const uint8_t program[4] = {kPageProgram, 0, static_cast<uint8_t>(p), 0};
    // The write enable uses byte 0 of the same buffer, so it has to be sent before the program
    // instruction is placed there. The page data follows at offset 4, and one count sends both
    // together.
    ok = ((toBuffer(link, s, 0, &writeEnable, 1) && sendBuffer(link, s, 1)) || fail(AutorunStep::PageWriteEnable, p)) &&
         (toBuffer(link, s, 0, program, 4) || fail(AutorunStep::PageAddress, p)) &&
         (toBuffer(link, s, 4, page, kFlashPageSize) || fail(AutorunStep::PageData, p)) &&
         (sendBuffer(link, s, 4 + kFlashPageSize) || fail(AutorunStep::PageProgram, p));
    if (!ok) break;
    ++r.pagesProgrammed;
    RunPause(pause, kProgramPauseMs, link.clock());
  }

  if (!verify) {
    settle(r, refused);
    return r;
  }
  // What the flash holds now.
  const uint8_t fastRead = kFastRead;
  link.WriteObject(s.flashControl(), 2, 1, kUnrouted, &fastRead);
  r.flash.assign(kAutorunBlockSize, 0);
  // A partial read counts as a failure, as missing bytes would otherwise show up as mismatches.
  r.readBack = link.ReadBlocks(s.flashData(), 0, kAutorunBlockSize, kUnrouted, r.flash.data()) == kAutorunBlockSize;
  if (!r.readBack) {
    r.flash.clear();
    // An earlier failure keeps its place as the step that is reported.
    if (r.failedStep == AutorunStep::None) r.failedStep = AutorunStep::ReadBack;
    settle(r, refused);
    return r;
  }
  for (size_t i = 0; i < kAutorunBlockSize && i < image.size(); ++i)
    if (r.flash[i] != image[i]) r.mismatches.push_back(i);
  settle(r, refused);
  return r;
}

}  // namespace tv
