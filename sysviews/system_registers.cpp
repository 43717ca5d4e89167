/*
 * Reads the system register block and renders it as text with fixed labels and separators. The
 * block is filled by three object reads at their own offsets, and the decoder then works on the
 * bytes alone, without the link. LineFields and GroupRegisterLines go the other way and recover
 * names, values and offsets from the finished lines. The header wording, the tabs and the runs of
 * three blanks are therefore a format both halves depend on: a changed separator in the decoder
 * changes what the parsers return.
 */
#include "sysviews/system_registers.h"

#include <algorithm>
#include <cctype>

#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv {

namespace {

uint64_t field(const SystemRegisterBlock& b, size_t offset, size_t bytes) { return ByteSpan(b).at(offset, bytes); }

bool bit(uint8_t byte, unsigned n) { return ((byte >> n) & 1u) != 0; }

const char* choose(bool set, const char* yes, const char* no) { return set ? yes : no; }

ViewLine header(std::string text) { return {std::move(text), LineStyle::Header}; }
ViewLine body(std::string text) { return {std::move(text), LineStyle::Body}; }

void addLink(ViewLines& lines, const std::string& d, uint8_t link) {
  lines.push_back(body(d + " direction lanes: " + std::to_string(link & 7u) + "\t" + d +
                       " direction lane width: " + std::to_string(8u << ((link >> 3) & 3u))));
  lines.push_back(body(d + " direction errors: " + choose(bit(link, 5), "Detected", "none") + "   " + d +
                       " link established: " + choose(bit(link, 6), "Yes", "No") + "   " + d +
                       " direction: " + choose(bit(link, 7), "Enabled", "Disabled")));
}

}  // namespace

std::string FormatMeasureInterval(uint32_t pmcr, std::string_view decimalSeparator) {
  // The 17 bits hold at most 131071, that is 1310.71, so the integer part never exceeds four
  // digits and rounding cannot push it to five.
  uint32_t hundredths = pmcr & 0x1FFFFu;
  uint32_t whole = hundredths / 100;
  uint32_t fraction = hundredths % 100;  // two decimals
  int decimals = 2;
  if (whole >= 1000) {
    // Four integer digits leave room for one decimal of the five significant digits.
    const uint32_t tenths = (hundredths + 5) / 10;
    // 131071 hundredths round to 13107 tenths, giving 1310 and 7.
    whole = tenths / 10;
    fraction = tenths % 10;
    decimals = 1;
  }
  // Drops trailing zeros: 1250 starts as 12 and 50 and ends as 12 and 5 with one decimal. A zero
  // fraction loses all its decimals, and with them the separator.
  while (decimals > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --decimals;
  }
  std::string out = std::to_string(whole);
  if (decimals > 0) {
    std::string digits = std::to_string(fraction);
    out += decimalSeparator;
    // Puts back the leading zeros that the number lost: 105 has whole 1, fraction 5 and two
    // decimals, so one zero is added to give "1.05". The fraction always has fewer digits than
    // `decimals` or as many, so the subtraction cannot wrap.
    out.append(static_cast<size_t>(decimals) - digits.size(), '0');
    out += digits;
  }
  return out;
}

ViewLines DecodeSystemRegisters(const SystemRegisterBlock& b, std::string_view decimalSeparator) {
  ViewLines lines;
  lines.reserve(57);
  const ViewLine blank = body("");

  lines.push_back(header("DTR, offset 00h"));
  // The base is stored in units of 32 bytes: a stored 1000h is shown as 20000h. The product is
  // taken in 64 bits, which a five-byte value times 32 cannot overflow.
  lines.push_back(body("DT Base: " + Hex(field(b, 0, 5) * 32, 10) + "\t\tDT Limit: " + std::to_string(field(b, 5, 3))));
  lines.push_back(blank);

  lines.push_back(header("MPCR, offset 08h"));
  lines.push_back(body("CPU Number: " + Hex(b[8], 2)));
  const uint8_t unit = b[11];
  lines.push_back(body(choose(bit(unit, 0), "Stream engine: Running", "Stream engine: Stopped")));
  lines.push_back(body(choose(bit(unit, 1), "Frame Processing Unit: Running", "Frame Processing Unit: Stopped")));
  lines.push_back(body(choose(bit(unit, 2), "Context controller: Ready", "Context controller: Busy/Stopped")));
  // This bit has the opposite sense to the others of the byte: set means disabled.
  lines.push_back(body(choose(bit(unit, 6), "Memory allocation: Disabled", "Memory allocation: Enabled")));
  lines.push_back(body(choose(bit(unit, 7), "Context controller: Enabled", "Context controller: Disabled")));
  addLink(lines, "North", b[12]);
  addLink(lines, "East", b[13]);
  addLink(lines, "South", b[14]);
  addLink(lines, "West", b[15]);
  lines.push_back(blank);

  lines.push_back(header("CSR, offset 10h"));
  // The mask keeps the index inside the eight state names.
  lines.push_back(body("Current state: " + std::string(CpuStateName[b[19] & 7u])));
  const uint8_t csr = b[18];
  // The first piece is made a std::string because two plain character pointers cannot be joined
  // with +.
  lines.push_back(body(std::string(choose(bit(csr, 7), "Message processing: Enabled", "Message processing: Disabled")) +
                       choose(bit(csr, 6), "   Process switching: Enabled", "   Process switching: Disabled") +
                       choose(bit(csr, 5), "   Interrupts: Enabled", "   Interrupts: Disabled") +
                       choose(bit(csr, 4), "   System errors processing: Enabled",
                              "   System errors processing: Disabled")));
  // CPL sits in bits 2..3 of byte 18, below the four enable flags, while the task ID is the
  // separate two-byte field at 16.
  lines.push_back(body("CPL: " + std::to_string((csr >> 2) & 3u) + "   Task ID: " + Hex(field(b, 16, 2), 4)));
  lines.push_back(blank);

  lines.push_back(header("CPSR, offset 14h"));
  lines.push_back(body("Current PSO Selector: " + Hex(field(b, 20, 3), 6)));
  lines.push_back(blank);

  lines.push_back(header("PLR, offset 18h"));
  // The selector ends at byte 26; byte 27 contributes only its top bit, the process switching
  // flag.
  lines.push_back(body("Process table selector: " + Hex(field(b, 24, 3), 6) + "   Table pointer: " +
                       std::to_string(field(b, 28, 2)) + "   Table length: " + std::to_string(field(b, 30, 2)) +
                       choose(bit(b[27], 7), "   Process switching: Enabled", "   Process switching: Disabled")));
  lines.push_back(blank);

  lines.push_back(header("TFMR, offset 20h"));
  lines.push_back(body("Total free memory: " + std::to_string(field(b, 32, 5) * 32) + " bytes."));
  lines.push_back(blank);

  lines.push_back(header("CFMR, offset 28h"));
  lines.push_back(body("Cached free memory: " + std::to_string(field(b, 40, 5) * 32) + " bytes."));
  lines.push_back(blank);

  lines.push_back(header("INTCR, offset 30h"));
  // These are the same eight bytes BuildInterruptTableView reads by raw address, split in the same
  // way: selector, flag byte, length.
  lines.push_back(body("Interrupt table selector: " + Hex(field(b, 48, 3), 6) + "   Interrupt table length: " +
                       std::to_string(field(b, 52, 2)) + "   Interrupt service: " +
                       choose(bit(b[51], 7), "Enabled", "Disabled")));
  lines.push_back(blank);

  lines.push_back(header("PTR, offset 40h"));
  lines.push_back(body("Timer base value: " + std::to_string(field(b, 64, 2)) +
                       "   Timer current value: " + std::to_string(field(b, 66, 2))));
  lines.push_back(blank);

  lines.push_back(header("AVCNTR, offset 60h"));
  lines.push_back(body("Instructions, average counter: " + std::to_string(field(b, 96, 3))));
  lines.push_back(blank);

  lines.push_back(header("MINCNTR, offset 68h"));
  lines.push_back(body("Instructions, minimum counter: " + std::to_string(field(b, 104, 3))));
  lines.push_back(blank);

  lines.push_back(header("MAXCNTR, offset 6Ch"));
  lines.push_back(body("Instructions, maximum counter: " + std::to_string(field(b, 108, 3))));
  lines.push_back(blank);

  lines.push_back(header("PMCSR & PMPSR, offset 70h"));
  lines.push_back(body("PM Code selector: " + Hex(field(b, 112, 3), 6) + "   PM Process selector: " +
                       Hex(field(b, 116, 3), 6)));
  lines.push_back(blank);

  // One 32-bit value carries three fields: the interval in bits 0..16, the monitoring state in
  // bits 28..30 and the switching flag in bit 31. 900004E2h gives 12.5, "Sleep state" and
  // "included".
  const uint32_t pmcr = static_cast<uint32_t>(field(b, 120, 4));
  lines.push_back(header("PMCR, offset 78h"));
  // The two escaped bytes are the UTF-8 micro sign; the "s" after them is no hex digit, so it ends
  // the escape.
  lines.push_back(body("PM measure interval: " + FormatMeasureInterval(pmcr, decimalSeparator) +
                       "\xC2\xB5s   PM monitoring state: " + std::string(CpuStateName[(pmcr >> 28) & 7u]) +
                       "   PM process switching: " + choose(bit(static_cast<uint8_t>(pmcr >> 24), 7), "included",
                                                           "excluded")));
  lines.push_back(blank);
  return lines;
}

bool ReadSystemRegisters(const ViewSession& s, uint32_t selector, SystemRegisterBlock& block) {
  // Clearing first gives the ranges between the reads, 56..63 and 68..95, a defined value. Each
  // read lands at its own register offset in the block, which is what lets the decoder index by
  // offset. After a failure the block may be partly filled.
  block.fill(0);
  return s.link.ReadObject(selector, 0x00, 56, s.prefix, block.data()) &&
         s.link.ReadObject(selector, 0x40, 4, s.prefix, block.data() + 64) &&
         s.link.ReadObject(selector, 0x60, 32, s.prefix, block.data() + 96);
}

TextViewResult SystemRegistersView(const ViewSession& s, uint32_t selector, std::string_view decimalSeparator) {
  BusyLease busy(s.link);
  TextViewResult result;
  s.checkReceiver();
  SystemRegisterBlock block;
  if (!ReadSystemRegisters(s, selector, block)) {
    result.outcome.fail("RO", "the system register block could not be read");
    return result;
  }
  result.lines = DecodeSystemRegisters(block, decimalSeparator);
  return result;
}

std::vector<ViewField> LineFields(std::string_view text) {
  std::vector<ViewField> fields;
  size_t start = text.find_first_not_of(" \t");
  while (start != std::string_view::npos && start < text.size()) {
    // A field ends at the nearest tab, run of three blanks or end of text; a separator that is not
    // found gives npos, the largest value, and so drops out of the minimum. One or two blanks stay
    // inside a field.
    const size_t end = std::min({text.size(), text.find('\t', start), text.find("   ", start)});
    const std::string_view part = text.substr(start, end - start);
    // Only the first ": " splits, so a later one remains in the value.
    if (const size_t colon = part.find(": "); colon != std::string_view::npos) {
      fields.push_back({std::string(part.substr(0, colon)), std::string(part.substr(colon + 2))});
    } else if (!fields.empty()) {
      // "A: 1", a tab and "more" become one field A with the value "1 more".
      fields.back().value += " " + std::string(part);
    } else {
      fields.push_back({std::string(part), {}});
    }
    // Skips the whole separator, so the doubled tab of the DTR line makes no empty field. `start`
    // is never on a blank or tab, hence `end` lies beyond it and the loop advances.
    start = text.find_first_not_of(" \t", end);
  }
  return fields;
}

std::vector<DecodedRegister> GroupRegisterLines(const ViewLines& lines) {
  std::vector<DecodedRegister> registers;
  for (const ViewLine& line : lines) {
    if (line.style == LineStyle::Header) {
      DecodedRegister r;
      const std::string& head = line.text;
      const size_t comma = head.find(", offset ");
      // Without the offset part `comma` is npos and the whole header becomes the name.
      r.name = head.substr(0, comma);
      if (comma != std::string::npos) {
        // 9 is the length of ", offset ".
        std::string digits = head.substr(comma + 9);
        if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
        // Only one to eight hex digits are converted; otherwise the offset stays -1. "CSR, offset
        // 10h" gives 16.
        if (!digits.empty() && digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](char c) {
              return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            }))
          r.offset = HexToInt64(digits);
      }
      registers.push_back(std::move(r));
    } else if (!registers.empty()) {
      // Body lines ahead of the first header are dropped, and the empty lines between sections add
      // no fields.
      for (ViewField& f : LineFields(line.text)) registers.back().fields.push_back(std::move(f));
    }
  }
  return registers;
}

}  // namespace tv
