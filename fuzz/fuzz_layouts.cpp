// Every layout decoder over arbitrary bytes. The first input byte picks the
// decoder, the rest are the bytes it is given, copied into a buffer of exactly
// that size so that a read past them shows under ASan. Where a decoder
// promises a shape (line count, grid size, a cell equal to its row's cell) the
// promise is checked too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser/code_object.h"
#include "browser/process_list.h"
#include "browser/pso_layout.h"
#include "debugger/breakpoint_log.h"
#include "debugger/context_image.h"
#include "ops/autorun.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "sysviews/descriptor_table.h"
#include "sysviews/error_log.h"
#include "sysviews/interrupt_table.h"
#include "sysviews/status_views.h"
#include "sysviews/system_registers.h"
#include "link/text_parse.h"

namespace {

// Aborts instead of using assert, so a broken promise still ends the run when NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

void systemRegisters(std::span<const uint8_t> bytes) {
  // Starts as zeros: input shorter than the block leaves the remaining registers zero, and longer
  // input is cut to the block's size.
  tv::SystemRegisterBlock block{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  check(tv::DecodeSystemRegisters(block).size() == 57);
  check(tv::DecodeSystemRegisters(block, ",").size() == 57);
  uint32_t pmcr = 0;
  // Copied out with memcpy because a byte array gives no alignment guarantee for a uint32_t read
  // at 0x7C.
  std::memcpy(&pmcr, block.data() + 0x7C, 4);
  check(!tv::FormatMeasureInterval(pmcr, ".").empty());
}

void descriptors(std::span<const uint8_t> bytes) {
  uint32_t index = 0;
  // A partial entry at the end is skipped, which matches the rounded-down division in the owner
  // count check below.
  for (size_t at = 0; at + tv::kDescriptorSize <= bytes.size(); at += tv::kDescriptorSize, ++index) {
    const tv::DescriptorEntry e = tv::DescriptorEntry::decode(bytes.data() + at);
    const auto row = tv::DescribeDescriptor(e, index);
    for (size_t c = 0; c < tv::kDescriptorColumns; ++c) check(tv::DescribeDescriptorCell(e, index, c) == row[c]);
    tv::DescriptorTypeText(tv::KindOf(e, index));
  }
  check(tv::DescriptorOwners(bytes).size() == bytes.size() / tv::kDescriptorSize);
}

void interrupts(std::span<const uint8_t> bytes) {
  // 8 bytes of interrupt entry, then the export entry it leads to.
  if (bytes.size() < 8) return;
  const tv::InterruptEntry entry = tv::InterruptEntry::decode(bytes.data());
  // With exactly 8 input bytes this span is empty, so the export decoder has to cope with no bytes
  // at all.
  const auto exportEntry = tv::ExportEntry::decode(bytes.subspan(8));
  // The input's length serves as the interrupt number, so the number varies without using up input
  // bytes.
  const auto row = tv::DescribeInterrupt(entry, static_cast<uint32_t>(bytes.size()), exportEntry);
  check(row.size() == tv::kInterruptColumns);
  tv::EntryTypeText(bytes[0] & 3);
}

void pso(std::span<const uint8_t> bytes) {
  tv::DescribePso(bytes);
  uint64_t last = 0;
  // Lets the first frame start at 0, which the strict comparison with the initial last would
  // reject. Starts 0, 64 pass; 64, 64 abort.
  bool first = true;
  for (const tv::ContextFrame& f : tv::ContextFrames(bytes)) {
    // The walk moves forward, never back or in place.
    check(first || f.start > last);
    first = false;
    last = f.start;
  }
}

void codeObject(std::span<const uint8_t> bytes) {
  tv::DescribeProcess("Name [active]", bytes);
  tv::DescribeExportTable(bytes);
  tv::DescribeImportTable(bytes);
}

void errorLog(std::span<const uint8_t> bytes) {
  tv::ErrorSlots slots{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), slots.size()), slots.begin());
  const tv::ErrorRun run = tv::FindErrorRun(slots);
  if (run.empty()) return;
  check(run.count() <= tv::kErrorSlots);
  size_t cleared = 0;
  for (const tv::ErrorLogWrite& w : tv::ClearingWrites(run)) {
    // One write covers at most 32 records and must end inside the slots, so a run that wraps past
    // the last slot has to be split into at least two writes.
    check(w.count <= 32 * tv::kErrorRecordSize && w.offset + w.count <= slots.size());
    cleared += w.count;
  }
  // Together the writes must cover exactly the run's bytes, neither leaving a record out nor
  // adding one.
  check(cleared == run.count() * tv::kErrorRecordSize);
  for (unsigned i = 0; i < run.count(); ++i) {
    // The run may wrap: if it starts in the last slot, i = 1 gives slot 0.
    const unsigned slot = (run.start + i) % tv::kErrorSlots;
    tv::DescribeErrorRow(tv::ErrorRecord::decode(slots.data() + slot * tv::kErrorRecordSize));
  }
}

void contextImage(std::span<const uint8_t> bytes) {
  for (bool x32 : {false, true}) {
    const auto gpr = tv::DecodeGprGrid(bytes, x32);
    // The grid's shape depends only on x32, never on how many bytes came, so empty input must give
    // full grids too.
    check(gpr.size() == (x32 ? 33u : 17u));
    for (const auto& row : gpr) check(row.size() == (x32 ? 10u : 13u));
    const auto adr = tv::DecodeAdrGrid(bytes, x32);
    check(adr.size() == 9);
    for (const auto& row : adr) check(row.size() == 3);
    tv::ImageCodeSelector(bytes, x32);
  }
  const auto csr = tv::DecodeCsrGrid(bytes);
  check(csr.size() == 2);
  for (const auto& row : csr) check(row.size() == 7);
  tv::ImageIp(bytes);
  tv::ImageCpl(bytes);
  tv::ImageStackSelector(bytes);
  tv::ImageStackOffset(bytes);
}

void autorunBlock(std::span<const uint8_t> bytes) {
  const auto rows = tv::DecodeAutorunBlock(bytes);
  check(rows.size() <= (tv::kAutorunBlockSize - tv::kAutorunEntrySize) / tv::kAutorunEntrySize);
  // What was read is written back as it was read.
  const tv::AutorunImage image = tv::BuildAutorunImage(rows);
  check(image.bytes.size() == tv::kAutorunBlockSize);
  // Compared only when no row was dropped, since an image that leaves rows out cannot decode to
  // the same list.
  if (image.droppedRows.empty()) check(tv::DecodeAutorunBlock(image.bytes) == rows);
}

void textReplies(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  tv::ParseProcessRecord(text);
  {
    // A record that passes the check reads back as the lenient parser reads it.
    tv::ProcessRecord checked;
    // An empty result from the check means the record passed; only then is checked compared.
    if (tv::CheckProcessRecord(text, checked).empty()) check(tv::ParseProcessRecord(text) == checked);
  }
  tv::SplitReportLines(tv::StatusReportText(text));
  tv::SplitFileNames(text);
  tv::CreatedObjectSelector(text);
  tv::ParseBlockLength(text);
  tv::ParseStartAddress(text);
  tv::HexToInt64(text);
  // One byte for every three characters, plus one, so the buffer is never empty: 7 characters give
  // 3 bytes.
  std::vector<uint8_t> dump(bytes.size() / 3 + 1);
  check(tv::ParseHexDump(text, dump.data(), dump.size()) <= dump.size());
  if (bytes.size() >= 18) {
    // One record of exactly its 18 characters, with nothing after it.
    const std::vector<char> record(bytes.begin(), bytes.begin() + 18);
    // The parser gets a bare pointer and no length, so it must stop after 18 characters by itself.
    tv::ParseBreakpointRecord(record.data());
  }
  std::string line(text), token;
  // Tokens are taken off the front of line itself; the cap of 64 rounds bounds the work on long
  // input.
  for (int i = 0; i < 64 && !line.empty(); ++i) {
    const size_t before = line.size();
    tv::NextToken(line, token);
    tv::SkipBlanks(line);
    // A round that shortens nothing would repeat unchanged, so the loop ends here.
    if (line.size() == before) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A one-byte input gives an empty vector, so each decoder can also be called with an empty span.
  const std::vector<uint8_t> copy(data + 1, data + size);
  const std::span<const uint8_t> bytes(copy.data(), copy.size());
  // make_corpus.cpp writes these case numbers as the first byte of its seeds, so renumbering the
  // cases or changing the 9 sends existing seeds to other decoders. A first byte of 10 picks
  // descriptors, as 1 does.
  switch (data[0] % 9) {
    case 0: systemRegisters(bytes); break;
    case 1: descriptors(bytes); break;
    case 2: interrupts(bytes); break;
    case 3: pso(bytes); break;
    case 4: codeObject(bytes); break;
    case 5: errorLog(bytes); break;
    case 6: contextImage(bytes); break;
    case 7: autorunBlock(bytes); break;
    default: textReplies(bytes); break;
  }
  return 0;
}
