/*
 * Turns the code bytes around a process's instruction pointer into display rows and keeps a
 * selection among them. A fill first walks the descriptor chain for the code's length and stores
 * it in the session, then reads bytes through the link and decodes them with saved code put over
 * breakpoints. Selecting the first or last row reads and decodes a further piece above or below;
 * growth below relies on the length the fill stored. Rows also go to text lines and back, so one
 * view can serve several sessions in turn.
 */
#include "debugger/code_view.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "debugger/context_image.h"
#include "debugger/stepping.h"
#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

namespace {

constexpr uint32_t kDescriptorTableObject = 0x0B;
constexpr int kMaxChainReads = 4096;

// Bytes 34 12 in memory give "1234", so the cell reads as one little-endian number. growBottom
// relies on the two digits per byte to find where the last row ends.
std::string codeCell(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = n; i-- > 0;) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

// "ADD; x" becomes "ADD" for Fill and "ADD| x" for Scroll; "ADD" alone stays as it is for Fill and
// becomes "ADD|" for Scroll.
std::string instructionCell(const std::string& text, RowTextStyle style) {
  const size_t semi = text.find(';');
  if (style == RowTextStyle::Fill) return semi == std::string::npos ? text : text.substr(0, semi);
  if (semi == std::string::npos) return text + "|";
  std::string out = text;
  out[semi] = '|';
  return out;
}

// Lower link, upper link, lower limit, upper limit of a descriptor entry.
struct ChainEntry {
  uint32_t lowerLink = 0, upperLink = 0, lowerLimit = 0, upperLimit = 0;
};

}  // namespace

std::vector<CodeRow> DecodeCodeRows(std::span<const uint8_t> bytes, uint32_t start, const DebugSession& session,
                                    size_t restoreBytes, const InstructionDecoder& decode, RowTextStyle style,
                                    std::string* error) {
  std::vector<CodeRow> rows;
  if (!decode) return rows;
  std::vector<uint8_t> buf(bytes.begin(), bytes.end());
  const size_t n = buf.size();
  const int setNumber = session.setNumber();
  size_t pos = 0;
  while (pos < n) {
    const uint32_t offset = start + static_cast<uint32_t>(pos);
    for (int i = 0; i < kBreakpointSlots; ++i) {
      // The process's own breakpoint instruction is shown as it stands.
      const BreakpointSlot& slot = session.Slots[static_cast<size_t>(i)];
      if (!session.inUse(i) || slot.Offset != offset || slot.Own) continue;
      // Saved holds 32 bits, hence the limit of 4 bytes. The lowest byte goes first: 0x11223344
      // puts 44, 33, 22, 11 in rising order. This comes before the decoder runs, or the row would
      // show the breakpoint instruction.
      const size_t k = std::min({restoreBytes, size_t{4}, n - pos});
      for (size_t b = 0; b < k; ++b)
        buf[pos + b] = static_cast<uint8_t>(slot.Saved >> (8 * b));
    }
    DecodedInstruction d;
    try {
      d = decode(buf.data() + pos, n - pos, setNumber);
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      break;
    }
    if (d.length <= 0) {
      // Nothing past this point can be placed: the walk stops, and says why.
      if (error)
        *error = d.text.empty() ? "instruction set " + std::to_string(setNumber) + " has no file to decode " +
                                      Hex(offset, 8) + " with"
                                : "instruction set " + std::to_string(setNumber) + " gives the instruction at " +
                                      Hex(offset, 8) + " (" + d.text + ") no length";
      break;
    }
    const size_t length = static_cast<size_t>(d.length);
    // The cell is cut at the end of the buffer while pos still moves by the full length: with 4
    // bytes left and a length of 8, the row shows 4 bytes and the loop ends.
    rows.push_back({offset, codeCell(buf.data() + pos, std::min(length, n - pos)), instructionCell(d.text, style)});
    pos += length;
  }
  return rows;
}

CodeLengthWalk WalkCodeLength(Link& link, CpuRoute prefix, uint32_t codeSelector) {
  CodeLengthWalk walk;
  // Each direction keeps the segments it has passed: coming back to one ends it.
  std::unordered_set<uint32_t> seen;
  const char* step = "";
  std::string why;  // why the last read did not come
  auto read = [&](uint32_t selector, ChainEntry& e) {
    if (walk.reads >= kMaxChainReads) {
      step = kStepDescriptorChain;
      why = "the descriptor chain of code object " + Hex(codeSelector & 0xFFFFFFu, 6) + " runs past " +
            std::to_string(kMaxChainReads) + " segments";
      return false;
    }
    if (!seen.insert(selector).second) {
      step = kStepDescriptorChain;
      why = "the descriptor chain of code object " + Hex(codeSelector & 0xFFFFFFu, 6) + " comes back to segment " +
            Hex(selector, 6);
      return false;
    }
    ++walk.reads;
    uint8_t b[16];
    // Entries are 32 bytes apart and the four words wanted start 8 bytes in: segment 3 is read at
    // 104. A 24-bit selector keeps this product within 32 bits.
    if (!link.ReadObject(kDescriptorTableObject, selector * 32 + 8, 16, prefix, b)) {
      step = "RO";
      why = "the descriptor of segment " + Hex(selector, 6) + " could not be read";
      return false;
    }
    const std::span<const uint8_t> entry(b, 16);
    e = {ImageWord(entry, 0), ImageWord(entry, 4), ImageWord(entry, 8), ImageWord(entry, 12)};
    return true;
  };

  ChainEntry e;
  uint32_t first = codeSelector & 0xFFFFFFu;
  // Down to the first segment: without it there is no length.
  bool down = read(first, e);
  while (down && e.lowerLink != 0) {
    first = e.lowerLink & 0xFFFFFFu;
    down = read(first, e);
  }
  if (!down) {
    walk.outcome.fail(step, why + ": the code's length is not known");
    return walk;
  }
  // The first segment counts with its whole upper limit; e still holds its entry from the last
  // read.
  uint64_t units = e.upperLimit;
  // The way up passes segments already met on the way down, so the set starts again with only the
  // first segment in it.
  seen.clear();
  seen.insert(first);
  // Up through the segments above it.
  while (e.upperLink != 0) {
    if (!read(e.upperLink & 0xFFFFFFu, e)) {
      walk.outcome.partial(step, why + ": the code's length counts the segments before it", 0, 0);
      break;
    }
    // Limits 40 and 100 add 60 units. A lower limit above the upper one adds 0 instead of wrapping
    // round in unsigned arithmetic.
    units += static_cast<uint64_t>(e.upperLimit) - std::min(e.lowerLimit, e.upperLimit);
  }
  // 3 units make 96 bytes; a total past 32 bits is held at 0xFFFFFFFF.
  walk.length = static_cast<uint32_t>(std::min<uint64_t>(units * 32, 0xFFFFFFFFull));
  return walk;
}

void CodeView::clear() {
  rows_.clear();
  selected_ = -1;
}

namespace {

// The code bytes [offset, offset + n) of the session's code object.
Outcome readCode(Link& link, const DebugSession& session, uint32_t offset, std::vector<uint8_t>& buf) {
  Outcome o;
  if (!link.ReadObject(session.codeSelector(), offset, static_cast<uint16_t>(buf.size()), session.SessionPrefix,
                       buf.data()))
    o.fail("RO", "the code at " + Hex(offset, 8) + " (" + std::to_string(buf.size()) + " bytes) could not be read");
  return o;
}

// Rows decoded from `buf`; a decoder error fails the outcome (the rows before it are kept).
std::vector<CodeRow> decodeRows(const std::vector<uint8_t>& buf, uint32_t start, const DebugSession& session,
                                const InstructionDecoder& decode, RowTextStyle style, Outcome& outcome) {
  std::string error;
  std::vector<CodeRow> rows = DecodeCodeRows(buf, start, session, BreakpointBytes(session.x32()), decode, style, &error);
  if (!error.empty()) outcome.fail(kStepDecode, error);
  return rows;
}

}  // namespace

Outcome CodeView::fill(Link& link, DebugSession& session, const InstructionDecoder& decode) {
  clear();
  CodeLengthWalk walk = WalkCodeLength(link, session.SessionPrefix, session.codeSelector());
  session.CodeLength = walk.length;
  Outcome outcome = std::move(walk.outcome);
  // Start on a 32-byte boundary: an instruction pointer of 0x47 gives 0x40.
  const uint32_t start = session.ip() & ~31u;
  // kMaxRows serves as a byte count: each row moves on by at least one byte, so 256 bytes give no
  // more than 256 rows. Signed arithmetic lets a start past the end come out negative.
  const int64_t count = std::min<int64_t>(kMaxRows, static_cast<int64_t>(session.CodeLength) - start);
  if (count <= 0) {
    // When the length walk already failed, its reason stands, since a length of 0 leads here as
    // well.
    if (outcome.done())
      outcome.fail(kStepDescriptorChain, "the instruction pointer " + Hex(session.ip(), 8) +
                                             " lies past the end of the code (" +
                                             std::to_string(session.CodeLength) + " bytes)");
    return outcome;
  }
  std::vector<uint8_t> buf(static_cast<size_t>(count));
  const Outcome read = readCode(link, session, start, buf);
  if (!read.done()) return outcome.done() ? read : outcome;
  rows_ = decodeRows(buf, start, session, decode, RowTextStyle::Fill, outcome);
  // Decoding from the rounded start may step over the instruction pointer without a row beginning
  // there; the first row is selected then.
  if (!selectOffset(session.ip()) && !rows_.empty()) selected_ = 0;
  return outcome;
}

Outcome CodeView::growTop(Link& link, const DebugSession& session, const InstructionDecoder& decode) {
  if (rows_.empty() || rows_.front().offset == 0) return {};
  const uint32_t first = rows_.front().offset;
  const uint32_t base = first >= kGrowBytes ? first - kGrowBytes : 0;
  std::vector<uint8_t> buf(first - base);
  Outcome outcome = readCode(link, session, base, buf);
  if (!outcome.done()) return outcome;
  std::vector<CodeRow> added = decodeRows(buf, base, session, decode, RowTextStyle::Scroll, outcome);
  rows_.insert(rows_.begin(), added.begin(), added.end());
  if (selected_ >= 0) selected_ += static_cast<int>(added.size());
  if (rows_.size() > kMaxRows) rows_.resize(kMaxRows);
  if (selected_ >= static_cast<int>(rows_.size())) selected_ = static_cast<int>(rows_.size()) - 1;
  return outcome;
}

Outcome CodeView::growBottom(Link& link, const DebugSession& session, const InstructionDecoder& decode) {
  if (rows_.empty()) return {};
  const CodeRow& last = rows_.back();
  // Two digits make one byte: a last row at 0x40 with 8 digits puts the next at 0x44. The 64-bit
  // sum can't wrap at the top of the offset range.
  const uint64_t next = static_cast<uint64_t>(last.offset) + last.code.size() / 2;
  const int64_t n = std::min<int64_t>(kGrowBytes, static_cast<int64_t>(session.CodeLength) - static_cast<int64_t>(next));
  if (n <= 0) return {};
  std::vector<uint8_t> buf(static_cast<size_t>(n));
  Outcome outcome = readCode(link, session, static_cast<uint32_t>(next), buf);
  if (!outcome.done()) return outcome;
  std::vector<CodeRow> added =
      decodeRows(buf, static_cast<uint32_t>(next), session, decode, RowTextStyle::Scroll, outcome);
  if (rows_.size() >= kMaxRows) {
    // A full list loses as many rows at the top as come in below: with 8 added, selected row 255
    // becomes 247 and still names the same instruction.
    const size_t drop = std::min(added.size(), rows_.size());
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<ptrdiff_t>(drop));
    if (selected_ >= 0) selected_ = std::max(0, selected_ - static_cast<int>(drop));
  }
  rows_.insert(rows_.end(), added.begin(), added.end());
  return outcome;
}

Outcome CodeView::select(Link& link, const DebugSession& session, const InstructionDecoder& decode, int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  selected_ = row;
  Outcome outcome;
  if (row == 0) outcome = growTop(link, session, decode);
  // The size is read after growTop may have added rows, so a lone row 0 grows below only when
  // nothing came in above.
  if (row == static_cast<int>(rows_.size()) - 1) {
    Outcome bottom = growBottom(link, session, decode);
    if (outcome.done()) outcome = std::move(bottom);
  }
  return outcome;
}

std::vector<std::string> CodeView::saveRows() const {
  std::vector<std::string> lines;
  lines.reserve(rows_.size());
  for (const CodeRow& r : rows_) lines.push_back(Hex(r.offset, 8) + "|" + r.code + "|" + r.instruction);
  return lines;
}

void CodeView::restoreRows(const std::vector<std::string>& lines) {
  clear();
  rows_.reserve(lines.size());
  for (const std::string& line : lines) {
    CodeRow r;
    const size_t a = line.find('|');
    // Only the first two bars separate fields; Scroll text holds a bar of its own, which stays in
    // the instruction. "00000040|2010|ADD|" gives the instruction "ADD|".
    const size_t b = a == std::string::npos ? std::string::npos : line.find('|', a + 1);
    r.offset = static_cast<uint32_t>(HexToInt64(line.substr(0, a)));
    if (a != std::string::npos) r.code = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) r.instruction = line.substr(b + 1);
    rows_.push_back(std::move(r));
  }
  if (!rows_.empty()) selected_ = 0;
}

bool CodeView::selectOffset(uint32_t offset) {
  for (size_t i = rows_.size(); i-- > 0;) {
    if (rows_[i].offset == offset) {
      selected_ = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

RowColour CodeView::colour(size_t row, const DebugSession& session) const {
  if (row >= rows_.size()) return RowColour::Window;
  const uint32_t offset = rows_[row].offset;
  // Checked first, because a process held at a breakpoint has its instruction pointer on that
  // slot's offset and must show as current.
  if (offset == session.ip()) return RowColour::Current;
  if (session.slotAt(offset) >= 0) return RowColour::Breakpoint;
  return RowColour::Window;
}

InstructionDecoder BindInstructionDecoder(InstructionSetCache& cache, std::function<const InstructionSetList&()> list) {
  return [&cache, list = std::move(list)](const uint8_t* bytes, size_t available, int setNumber) {
    // Tested before the cast, where -1 would become a huge unsigned number.
    if (setNumber < 0) throw InstructionSetError("instruction set number " + std::to_string(setNumber) + " is invalid");
    return DecodeInstruction(cache, list(), bytes, available, static_cast<unsigned>(setNumber));
  };
}

}  // namespace tv
