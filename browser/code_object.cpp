/*
 * Decodes the header and table records of a code object and lays them out as text lines. The text
 * functions ask a CodeObjectSource for bytes, so the same code serves a span in memory and a
 * device link. A failed read leaves a shortened mark in the text; the link source also records it
 * in an Outcome that the caller fetches afterwards. Bytes are fetched in small pieces as the text
 * needs them, with checkReceiver() called ahead of groups of reads.
 */
#include "browser/code_object.h"

#include <algorithm>
#include <map>
#include <optional>

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

std::string dec(uint64_t v) { return std::to_string(v); }

std::string enabled(bool on) { return on ? "Enabled" : "Disabled"; }

// A name as the views show it: marked when its field holds no terminating zero.
std::string shown(const FieldName& n) { return n.terminated ? n.text : n.text + " [no terminating zero]"; }

std::string unreadable(uint64_t offset, uint64_t count) {
  // Handled apart because the last offset is computed as offset + count - 1, which would fall
  // before the start. For offset 112 and count 2 the range reads 70h to 71h.
  if (count == 0) return "nothing to read at " + Hex(offset, 8) + "h";
  return "the code object's bytes " + Hex(offset, 8) + "h to " + Hex(offset + count - 1, 8) + "h could not be read";
}

uint64_t le(const std::vector<uint8_t>& v, size_t at, size_t n) { return ByteSpan(v).at(at, n); }

// Reads a 16-bit table count of the header; on failure marks the text.
bool readCount(CodeObjectSource& source, uint32_t offset, ViewLines& out, uint32_t& count) {
  std::vector<uint8_t> v;
  if (!source.read(offset, 2, v) || v.size() < 2) {
    out.push_back(ShortenedLine(unreadable(offset, 2)));
    return false;
  }
  count = static_cast<uint32_t>(le(v, 0, 2));
  return true;
}

// Reads `bytes` of a table at `at`; on failure marks the text.
bool readTable(CodeObjectSource& source, uint32_t at, uint32_t bytes, ViewLines& out, std::vector<uint8_t>& table) {
  // Uses readRange() rather than read(), since a table may be larger than the 0xFFFF bytes
  // LinkCodeSource::read() accepts. The mark is added here, so callers just return or stop.
  if (source.readRange(at, bytes, table) && table.size() >= bytes) return true;
  out.push_back(ShortenedLine(unreadable(at, bytes)));
  return false;
}

}  // namespace

// ----- layouts -----

std::optional<CodeObjectHeader> CodeObjectHeader::decode(std::span<const uint8_t> bytes, uint32_t firstOffset) {
  // `bytes` begins at offset `firstOffset` of the code object, not necessarily at its start. With
  // firstOffset 76 at least 116 - 76 = 40 bytes are needed, and the field at offset 80 is taken
  // from index 4. The test against 116 must come first, or the unsigned subtraction would wrap.
  ByteSpan b(bytes);
  // The fields end at offset 116.
  if (firstOffset > 116 || !b.has(0, 116 - firstOffset)) return std::nullopt;
  // A field that starts before firstOffset reads as 0, even if its tail lies within the bytes.
  auto field = [&](uint32_t offset, size_t n) -> uint64_t {
    return offset >= firstOffset ? b.at(offset - firstOffset, n) : 0;
  };
  CodeObjectHeader h;
  // Only the low 24 bits are kept. A decode that starts past offset 72, as the process
  // description's does, leaves the member at its default.
  if (firstOffset <= 72) h.psoSelector = static_cast<uint32_t>(field(72, 4) & 0xFFFFFFu);
  h.processWord = static_cast<uint32_t>(field(76, 4));
  h.startingOffset = static_cast<uint32_t>(field(80, 4));
  h.maxMemory = static_cast<uint32_t>(field(84, 4));
  h.maxObjects = static_cast<uint32_t>(field(88, 4));
  h.systemStackSize = static_cast<uint32_t>(field(92, 4));
  h.activationTimer = static_cast<uint32_t>(field(96, 4));
  h.systemQueueLength = static_cast<uint16_t>(field(100, 2));
  h.regularQueueLength = static_cast<uint16_t>(field(102, 2));
  for (uint32_t k = 0; k < 4; ++k) h.programStacks[k] = static_cast<uint16_t>(field(104 + 2 * k, 2));
  h.exportCount = static_cast<uint16_t>(field(112, 2));
  h.importCount = static_cast<uint16_t>(field(114, 2));
  return h;
}

// Gives nullopt when a whole record is not there. A zero first byte marks the record empty, yet
// the remaining fields are still decoded, so callers must test `empty` before showing them.
std::optional<ExportRecord> ExportRecord::decode(std::span<const uint8_t> bytes) {
  ByteSpan b(bytes);
  if (!b.has(0, kExportRecordSize)) return std::nullopt;
  ExportRecord r;
  r.empty = bytes[0] == 0;
  r.name = ReadFieldName(b.sub(0, 58));
  r.objectIndex = bytes[58];
  r.flags = bytes[59];
  r.procedureOffset = static_cast<uint32_t>(b.at(60, 4));
  return r;
}

std::optional<ImportRecord> ImportRecord::decode(std::span<const uint8_t> bytes) {
  ByteSpan b(bytes);
  if (!b.has(0, kImportRecordSize)) return std::nullopt;
  ImportRecord r;
  r.empty = bytes[0] == 0;
  r.process = ReadFieldName(b.sub(0, 64));
  r.entry = ReadFieldName(b.sub(64, 64));
  return r;
}

// The first 64 bytes are enough; the size at offset 64 is filled in only when its 4 bytes came
// too. ExportTableText passes exactly 64 bytes and reads sizes separately, so it must not rely on
// `size`.
std::optional<ObjectRecord> ObjectRecord::decode(std::span<const uint8_t> bytes) {
  ByteSpan b(bytes);
  if (!b.has(0, 64)) return std::nullopt;
  ObjectRecord r;
  r.name = ReadFieldName(b.sub(0, 60));
  r.procedureSelector = static_cast<uint32_t>(b.at(60, 4));
  if (b.has(64, 4)) r.size = static_cast<uint32_t>(b.at(64, 4));
  return r;
}

std::string_view ExportTypeText(unsigned type) {
  // The mask limits the value to 0..3, so the default case stands for 3 alone.
  switch (type & 3u) {
    case 0: return "Interrupt handler: ";
    case 1: return "Procedure: ";
    case 2: return "System message: ";
    default: return "Regular message: ";
  }
}

// Keeps the text before the first blank, or all of it when there is none; a leading blank gives an
// empty name.
std::string ProcessNameOf(std::string_view nodeText) {
  const size_t blank = nodeText.find(' ');
  return std::string(blank == std::string_view::npos ? nodeText : nodeText.substr(0, blank));
}

// ----- sources -----

bool SpanCodeSource::read(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) {
  // The result is all or nothing: a range that does not fit whole leaves `out` empty, as does a
  // count of zero.
  out.clear();
  if (count == 0 || !bytes_.has(offset, count)) return false;
  auto s = bytes_.sub(offset, count);
  out.assign(s.begin(), s.end());
  return true;
}

LinkCodeSource::LinkCodeSource(Link& link, uint32_t selector, CpuRoute prefix, std::function<void()> checkReceiver)
    : link_(link), selector_(selector), prefix_(prefix), checkReceiver_(std::move(checkReceiver)) {}

bool LinkCodeSource::failed(const char* step, std::string why) {
  // With no completed read behind it the operation counts as failed; after one or more it is
  // partial. The constant false lets callers write `return failed(...)`.
  if (readsDone_ == 0)
    outcome_.fail(step, std::move(why));
  else
    outcome_.partial(step, std::move(why), 0, 0);
  return false;
}

bool LinkCodeSource::read(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  // ReadObject takes a 16-bit count, so a larger one would be cut by the cast below: 0x10000 would
  // become 0.
  if (count == 0 || count > 0xFFFF) return failed("RO", unreadable(offset, count));
  std::vector<uint8_t> buffer(count, 0);
  if (!link_.ReadObject(selector_, offset, static_cast<uint16_t>(count), prefix_, buffer.data()))
    return failed("RO", unreadable(offset, count));
  // The bytes are handed over only after success, so a failed read leaves `out` empty.
  out = std::move(buffer);
  ++readsDone_;
  return true;
}

bool LinkCodeSource::readRange(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) {
  out.clear();
  // The length is asked for first, so a range past the end is reported with the object's real size
  // before any block is read. Getting the length does not count in readsDone_.
  const int32_t length = link_.GetObjectLength(prefix_, selector_);
  if (length <= 0)
    return failed("GL", "the length of code object " + Hex(selector_, 6) + " could not be read, or it holds no bytes");
  // The sum is taken in 64 bits so that a large offset plus count cannot wrap and pass the test.
  if (static_cast<uint64_t>(length) < uint64_t{offset} + count)
    return failed("GL", "the code object holds " + dec(static_cast<uint64_t>(length)) + " bytes: " +
                            unreadable(offset, count));
  std::vector<uint8_t> buffer(count, 0);
  // A short transfer counts as a failure and the blocks that did arrive are dropped.
  if (link_.ReadBlocks(selector_, offset, count, prefix_, buffer.data()) < count)
    return failed("RO", unreadable(offset, count));
  out = std::move(buffer);
  ++readsDone_;
  return true;
}

void LinkCodeSource::checkReceiver() {
  if (checkReceiver_) checkReceiver_();
}

// ----- the views -----

ViewLines ProcessDescriptionText(CodeObjectSource& source, std::string_view nodeText) {
  ViewLines out;
  auto body = [&](std::string text) { out.push_back({std::move(text), LineStyle::Body}); };
  out.push_back({"Process: " + ProcessNameOf(nodeText), LineStyle::Title});
  source.checkReceiver();
  std::vector<uint8_t> bytes;
  // Reads offsets 76 to 127 in one go. The decode below needs 40 of these 52 bytes, which is why
  // its result can be dereferenced without a test.
  if (!source.read(76, 52, bytes) || bytes.size() < 52) {
    out.push_back(ShortenedLine(unreadable(76, 52)));
    return out;
  }
  const CodeObjectHeader h = *CodeObjectHeader::decode(bytes, 76);
  body("");
  body("Starting CPL:\t\t" + dec(h.startingCpl()));
  body("Task ID:\t\t" + Hex(h.taskId(), 4));
  body("Errors processing:\t" + enabled(h.errorsEnabled()));
  body("Hardware interrupts:\t" + enabled(h.interruptsEnabled()));
  body("Process switching:\t" + enabled(h.switchingEnabled()));
  body("Messages processing:\t" + enabled(h.messagesEnabled()));
  body("Starting offset:\t\t" + Hex(h.startingOffset, 10));
  // Integer division drops the remainder: 64 prints as 2 Kb, 63 as 1 Kb. The stack sizes below are
  // scaled in the same way.
  body("Max. avail. memory:\t" + dec(h.maxMemory / 32) + " Kb");
  body("Max. avail. objects:\t" + dec(h.maxObjects));
  body("System stack size:\t" + dec(h.systemStackSize) + " Bytes");
  // One timer unit is shown as 0.2 µs, so doubling gives tenths: 7 becomes 14 and prints as 1.4.
  // The 64-bit product keeps a large timer value from overflowing.
  const uint64_t tenths = uint64_t{h.activationTimer} * 2;
  body("Activation timer:\t" + dec(tenths / 10) + "." + dec(tenths % 10) + " \xC2\xB5s");
  body("System queue length:\t" + dec(h.systemQueueLength));
  body("Regular queue length:\t" + dec(h.regularQueueLength));
  out.push_back({"Program stacks sizes", LineStyle::Header});
  for (unsigned k = 0; k < 4; ++k) body("Stack for CPL=" + dec(k) + ":\t" + dec(h.programStacks[k] / 32) + " Kb");
  out.push_back({"Message tables", LineStyle::Header});
  body("Export table records:\t" + dec(h.exportCount));
  body("Import table records:\t" + dec(h.importCount));
  return out;
}

ViewLines ExportTableText(CodeObjectSource& source) {
  ViewLines out;
  auto body = [&](std::string text) { out.push_back({std::move(text), LineStyle::Body}); };
  out.push_back({"Exported procedures", LineStyle::Title});
  body("");
  source.checkReceiver();
  uint32_t E = 0;
  if (!readCount(source, 112, out, E)) return out;
  if (E == 0) {
    body("Process has no exported procedures");
    return out;
  }
  std::vector<uint8_t> table, v;
  // Without the table there is nothing to list, so the text ends at the mark. Failures further
  // down cost only the object lines of an entry.
  if (!readTable(source, kCodeTablesOffset, E * kExportRecordSize, out, table)) return out;
  // The object records the procedures live in. The chain is walked once for
  // all the records (each step reads one record's size), and each object
  // record is read once, so a table of many entries costs no more reads than
  // the chain has records.
  source.checkReceiver();
  // Both counts are read together because the start of the object chain depends on the import
  // count as well as the export count. If this fails, the entries are still listed, each non-empty
  // one with a mark in place of its object lines.
  const bool countsRead = source.read(112, 4, v) && v.size() >= 4;
  std::vector<uint64_t> chain;  // chain[k]: where object record k starts
  std::string chainEnd;         // why the walk cannot go past the last one
  if (countsRead) chain.push_back(ObjectChainStart(le(v, 0, 2), le(v, 2, 2)));
  // Keyed by start offset. A record that could not be read is stored as nullopt, so later entries
  // that point to it do not try again.
  std::map<uint64_t, std::optional<ObjectRecord>> records;
  for (uint32_t i = 0; i < E; ++i) {
    // readTable() made sure that all E records are present, so each slice is whole and decode()
    // returns a value.
    const ExportRecord r =
        *ExportRecord::decode(std::span<const uint8_t>(table).subspan(i * kExportRecordSize, kExportRecordSize));
    if (r.empty) {
      body("Empty entry");
      continue;
    }
    body(std::string(ExportTypeText(r.entryType())) + shown(r.name));
    body("\tEntry PL: " + dec(r.entryPl()));
    body("\tHardware interrupts: " + enabled(r.flags & 0x10));
    body("\tProcess switching: " + enabled(r.flags & 0x20));
    body("\tMessage processing: " + enabled(r.flags & 0x40));
    body(r.flags & 0x80 ? "\tPL and TaskID passed from caller" : "\tPL and TaskID extracted from code object");

    // The object record that holds the procedure.
    std::string lookupFailure;
    source.checkReceiver();
    if (countsRead) {
      // Extends the chain only as far as this entry needs. For index 2 with just the start known,
      // it reads the sizes of records 0 and 1; a later entry with index 1 then needs no walk. Once
      // chainEnd is set, no entry tries to go further. The index comes from one byte, so the chain
      // holds at most 256 starts.
      while (chain.size() <= r.objectIndex && chainEnd.empty()) {
        const uint64_t p = chain.back();
        const size_t k = chain.size() - 1;
        // Positions are kept in 64 bits while sources take 32-bit offsets, so the range is checked
        // before the cast.
        if (p + 64 > 0xFFFFFFFFull || !source.read(static_cast<uint32_t>(p + 64), 4, v) || v.size() < 4) {
          chainEnd = "the size of object record " + dec(k) + " at " + Hex(p, 8) + "h could not be read";
          break;  // the walk ends where it stands
        }
        // Record sizes count units of 32 bytes: a size of 4 puts the next record 128 bytes further
        // on.
        chain.push_back(p + uint64_t{le(v, 0, 4)} * 32);
      }
      if (chain.size() <= r.objectIndex) lookupFailure = chainEnd;
      // The chain has at least its start here, since countsRead is true. If the walk ended early,
      // the index is held to the last start reached, and lookupFailure already carries the reason
      // for the mark.
      const uint64_t p = chain[std::min<size_t>(r.objectIndex, chain.size() - 1)];
      auto found = records.find(p);
      if (found == records.end()) {
        std::optional<ObjectRecord> record;
        if (p <= 0xFFFFFFFFull && source.read(static_cast<uint32_t>(p), 64, v) && v.size() >= 64)
          record = ObjectRecord::decode(v);
        found = records.emplace(p, record).first;
      }
      if (found->second) {
        body("\tObject name: " + shown(found->second->name));
        body("\tProcedure selector: " + Hex(found->second->procedureSelector, 8) + "h");
      } else if (lookupFailure.empty()) {
        // Set only when the walk gave no reason of its own, so the earlier cause is the one shown.
        lookupFailure = "object record " + dec(r.objectIndex) + " at " + Hex(p, 8) + "h could not be read";
      }
    } else {
      lookupFailure = unreadable(112, 4);
    }
    if (!lookupFailure.empty()) {
      // The mark is indented like the entry's other lines, and the loop goes on to the next entry.
      ViewLine mark = ShortenedLine(lookupFailure);
      mark.text.insert(0, "\t");
      out.push_back(std::move(mark));
    }
    // This offset comes from the export record itself, so it is shown even when the object lookup
    // failed.
    body("\tProcedure offset: " + Hex(r.procedureOffset, 8) + "h");
    body("");
  }
  return out;
}

ViewLines ImportTableText(CodeObjectSource& source) {
  ViewLines out;
  auto body = [&](std::string text) { out.push_back({std::move(text), LineStyle::Body}); };
  out.push_back({"Imported procedures", LineStyle::Title});
  body("");
  source.checkReceiver();
  uint32_t E = 0, I = 0;
  // The second count is not read if the first one fails, so at most one mark is added here.
  if (!readCount(source, 112, out, E) || !readCount(source, 114, out, I)) return out;
  if (I == 0) {
    body("Process has no import procedures");
    return out;
  }
  std::vector<uint8_t> table;
  // The import records follow directly after the export records, so the export count is needed
  // just to find them: with E = 3 they begin three export records past kCodeTablesOffset.
  if (!readTable(source, kCodeTablesOffset + E * kExportRecordSize, I * kImportRecordSize, out, table)) return out;
  for (uint32_t i = 0; i < I; ++i) {
    const ImportRecord r =
        *ImportRecord::decode(std::span<const uint8_t>(table).subspan(i * kImportRecordSize, kImportRecordSize));
    if (r.empty) {
      body("Empty entry");
    } else {
      body("Process: " + shown(r.process) + "\t\t\tEntry: " + shown(r.entry));
    }
  }
  return out;
}

ViewLines DescribeProcess(std::string_view nodeText, std::span<const uint8_t> codeObject) {
  // Works on bytes already in memory. No Outcome comes back, so a caller learns of missing bytes
  // from the mark in the lines; the two functions below behave alike.
  SpanCodeSource s(codeObject);
  return ProcessDescriptionText(s, nodeText);
}

ViewLines DescribeExportTable(std::span<const uint8_t> codeObject) {
  SpanCodeSource s(codeObject);
  return ExportTableText(s);
}

ViewLines DescribeImportTable(std::span<const uint8_t> codeObject) {
  SpanCodeSource s(codeObject);
  return ImportTableText(s);
}

}  // namespace tv
