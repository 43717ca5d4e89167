/*
 * Parses the lines of an instruction-set file once, then walks the parsed result and collects a
 * message for each mistake it finds. The whole file is looked at first, then the instruction
 * lines, then the FIELD blocks, and a final sort puts the messages in line order. Except for an
 * empty file, a problem does not end the check, so one run can report many. The tests mirror the
 * decoder's reading: the first matching instruction line wins, and so does the first field or
 * enumeration entry of a kind.
 */
#include "debugger/isa_check.h"

#include <algorithm>

#include "link/text_parse.h"

namespace tv {

namespace {

// An empty token is not a number here, so a setting written without a value is reported just like
// one with letters in it.
bool isDigits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A hexadecimal number written with its trailing H (a leading digit, hex digits, H).
bool isHexH(std::string_view t) {
  if (t.size() < 2 || t.back() != 'H' || !(t[0] >= '0' && t[0] <= '9')) return false;
  return std::all_of(t.begin(), t.end() - 1, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Decides by the first character alone. Blanks and signs such as '+', ',' and '-' sort below '0'
// and are ruled out by that one comparison. An empty token reads as 0 and fails it too. The
// unsigned cast keeps bytes above 127 from turning negative.
bool isWord(std::string_view t) {
  const auto c = static_cast<unsigned char>(t.empty() ? 0 : t[0]);
  return c >= '0' && c != ':' && c != ';' && c != '=' && c != '[' && c != ']' && c != '{' && c != '}';
}

// Counts the insertions, deletions and replacements that turn a into b, keeping one row of the
// usual table. row[j] is the distance from the first i letters of a to the first j letters of b;
// diag saves the upper-left value before it is overwritten. "SRC" against "SRX" gives 1.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// A word that is a field name with a slip: one letter off (words of three or
// more letters), or the name with digits added or dropped at its end.
const ParsedField* nearField(const ParsedInstructionSet& p, const std::string& t) {
  if (!isWord(t) || isDigits(t) || isHexH(t)) return nullptr;
  // The first field in file order that is close enough is returned, not the closest one.
  for (const ParsedField& f : p.fields) {
    if (f.name.empty() || f.name == t) continue;
    if (t.size() >= 3 && f.name.size() >= 2 && editDistance(t, f.name) <= 1) return &f;
    // The length limits above do not apply to a digit tail: "R" against "R12" is two edits apart,
    // yet the rest "12" is all digits, so it counts as near.
    const std::string& longer = t.size() > f.name.size() ? t : f.name;
    const std::string& shorter = t.size() > f.name.size() ? f.name : t;
    if (longer.starts_with(shorter) && isDigits(std::string_view(longer).substr(shorter.size()))) return &f;
  }
  return nullptr;
}

std::string hex(uint64_t v) { return Hex(v, 1) + "H"; }

}  // namespace

std::string JoinTemplate(const std::vector<std::string>& operands) {
  std::string s;
  for (const std::string& t : operands) s += t;
  return s;
}

IsaCheck CheckInstructionSet(const std::vector<std::string>& lines) {
  IsaCheck c;
  c.parsed = ParseInstructionSet(lines);
  const ParsedInstructionSet& p = c.parsed;
  // Messages are added in the order they are found; the sort at the end relies on this for
  // messages of the same line.
  auto problem = [&](size_t line, std::string message) { c.problems.push_back({line, std::move(message)}); };

  if (p.empty) {
    problem(0, "the file is empty: it decodes nothing");
    return c;
  }
  if (!p.hasBlock) problem(0, "no line starts with INSTRUCTIONS: no instruction decodes");
  if (!p.defaultLength) problem(p.headerLine, p.headerError + ": decoding with this file fails");
  if (p.defaultLength && *p.defaultLength > 8)
    problem(p.headerLine, "SIZE gives a default length of " + std::to_string(*p.defaultLength) + " bytes");
  if (p.hasBlock && p.blockEnd == 0) problem(p.headerLine, "the instruction block has no ENDOF line: it runs to the end of the file");
  // halfLines holds 1-based line numbers, hence the l - 1. Such a line has just one of '=' and
  // ';', so finding no '=' means that the ';' is there.
  for (size_t l : p.halfLines) {
    const std::string& text = lines[l - 1];
    const bool eq = text.find('=') != std::string::npos;
    // A line that starts with ';' is a remark.
    if (!eq && text.find_first_not_of(" \t") == text.find(';')) continue;
    problem(l, std::string("skipped: the line has ") + (eq ? "'=' but no ';'" : "';' but no '='") +
                   ", and an instruction line needs both");
  }

  // Instruction lines.
  for (size_t j = 0; j < p.instructions.size(); ++j) {
    const ParsedInstruction& in = p.instructions[j];
    if (!isDigits(in.lengthToken))
      problem(in.line, "the length \"" + in.lengthToken + "\" is not a decimal number: it reads as 0");
    // Value and mask get the same test. A token of zeros only is left out, since reading it as 0
    // gives the right number: "00" passes, "5C" is reported.
    for (const auto& [what, token] : {std::pair{"value", &in.valueToken}, std::pair{"mask", &in.maskToken}}) {
      if (token->find('H') == std::string::npos && token->find_first_not_of('0') != std::string::npos)
        problem(in.line, std::string("the ") + what + " \"" + *token + "\" has no trailing H: it reads as 0");
    }
    // The bits that the line's own bytes can hold: a length of 2 gives FFFFH. Eight bytes need
    // their own case because a 64-bit shift by 64 is undefined.
    const uint64_t wordMask = in.length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * in.length)) - 1;
    // Cleared by the tests below, which report only the first reason found. A line that can't
    // match anyway is then not compared with the earlier lines.
    bool live = true;
    if (in.length >= 9) {
      problem(in.line, "never matches: the length " + std::to_string(in.length) + " is 9 bytes or more");
      live = false;
    } else if (in.value & ~in.mask) {
      // The masked word can't have a bit that the mask clears. With value 12H and mask F0H the low
      // digit is 0 after masking, so 12H is never reached.
      problem(in.line, "never matches: the value " + hex(in.value) + " has bits the mask " + hex(in.mask) + " does not cover");
      live = false;
    } else if (in.value & ~wordMask) {
      problem(in.line, "never matches: the value " + hex(in.value) + " needs more than the line's " +
                           std::to_string(in.length) + " bytes");
      live = false;
    }
    if (in.length == 0)
      problem(in.line, "the length is 0: a match leaves the code view and decode no way forward");
    if (live) {
      // Looks for an earlier line that takes all the words of this one. The first one found is
      // reported and ends the search.
      for (size_t i = 0; i < j; ++i) {
        const ParsedInstruction& e = p.instructions[i];
        // An earlier line that is longer also depends on bytes past the end of this line, so it is
        // not counted as hiding it.
        if (e.length > in.length || e.length >= 9) continue;
        const uint64_t em = e.mask & (e.length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * e.length)) - 1);
        if ((e.value & ~em) != 0) continue;  // the earlier line never matches itself
        // The earlier line hides this one if it tests only bits that this line fixes, and this
        // line's value agrees on them. An earlier value 2 with mask 0FH hides a later 12H with
        // mask FFH, because 12H & 0FH is 2.
        if ((em & ~in.mask) == 0 && (in.value & em) == e.value) {
          problem(in.line, "never matches: line " + std::to_string(e.line) + " (" + e.mnemonic +
                               ") comes first and matches every word this line matches");
          break;
        }
      }
    }
    for (const std::string& t : in.operands) {
      if (const ParsedField* f = p.field(t)) {
        // Sizes and positions out of range are left to the field checks below, so one bad FIELD is
        // not repeated for its uses here. A field at position 12 with size 8 covers bits 12 to 19
        // and reaches past a 2-byte line, which ends at bit 15.
        if (f->hasSize && f->hasPosition && f->size > 0 && f->size <= 64 && f->position < 64 &&
            f->position + f->size > 8 * in.length && in.length < 9)
          problem(in.line, "the field " + t + " (bits " + std::to_string(f->position) + " to " +
                               std::to_string(f->position + f->size - 1) + ") reaches past the line's " +
                               std::to_string(in.length) + " bytes");
      } else if (const ParsedField* f = nearField(p, t)) {
        problem(in.line, "\"" + t + "\" in the template looks like a field name but no FIELD line names it (did you mean " +
                             f->name + "?)");
      }
    }
  }

  // Fields.
  for (size_t i = 0; i < p.fields.size(); ++i) {
    const ParsedField& f = p.fields[i];
    const ParsedField* first = p.field(f.name);
    // Compares addresses, not contents: the lookup by name yields the first definition, so a
    // different address marks a repeat. Its remaining settings are not checked, as they have no
    // effect.
    if (first != &f) {
      problem(f.line, "FIELD " + f.name + " is defined again: the one at line " + std::to_string(first->line) + " wins");
      continue;
    }
    if (f.name.empty()) problem(f.line, "the FIELD line names no field");
    struct Setting {
      const char* what;
      bool has;
      const std::string* token;
    };
    for (const Setting& st : {Setting{"SIZE", f.hasSize, &f.sizeToken}, Setting{"POSITION", f.hasPosition, &f.positionToken}}) {
      const std::string what = st.what;
      if (!st.has) {
        problem(f.line, "FIELD " + f.name + " has no " + what + ": it counts as 0");
      } else if (!isDigits(*st.token)) {
        problem(f.line, "FIELD " + f.name + ": " + what + " \"" + *st.token +
                            "\" is not a decimal number (write " + what + "=N with no blanks): it counts as 0");
      }
    }
    // Only a SIZE written as 0 is meant; a missing or unreadable one also counts as 0 but already
    // has its message.
    if (f.hasSize && isDigits(f.sizeToken) && f.size == 0) problem(f.line, "FIELD " + f.name + " has SIZE 0: it prints nothing");
    if (f.size > 64) problem(f.line, "FIELD " + f.name + " has SIZE " + std::to_string(f.size) + ": more than 64 bits");
    if (f.position >= 64) {
      problem(f.line, "FIELD " + f.name + " has POSITION " + std::to_string(f.position) + ": past bit 63, it is always 0");
    } else if (f.size <= 64 && f.position + f.size > 64) {
      problem(f.line, "FIELD " + f.name + " runs past bit 63 (POSITION " + std::to_string(f.position) + ", SIZE " +
                          std::to_string(f.size) + ")");
    }
    // The enumeration runs to the first ENDOF: another block inside it means a missing ENDOF.
    const size_t end = f.endLine ? f.endLine - 1 : lines.size();
    for (size_t k = f.line; k < end; ++k) {
      std::string s = lines[k], t;
      NextToken(s, t);
      if (t == "FIELD" || t == "INSTRUCTIONS") {
        problem(f.line, "FIELD " + f.name + " has no ENDOF of its own: its enumeration runs on into line " +
                            std::to_string(k + 1) + " (" + t + ")" +
                            (f.endLine ? " up to the ENDOF at line " + std::to_string(f.endLine) : std::string()));
        break;
      }
    }
    if (!f.endLine) problem(f.line, "FIELD " + f.name + " has no ENDOF: its enumeration runs to the end of the file");
    // The largest number the field can hold: size 3 gives 7. Size 0 gives 0, so just an entry
    // numbered 0 fits.
    const uint64_t fieldMask = f.size >= 64 ? ~uint64_t{0} : (uint64_t{1} << f.size) - 1;
    for (size_t k = 0; k < f.entries.size(); ++k) {
      const EnumerationEntry& e = f.entries[k];
      if (!isDigits(e.numberToken) && !isHexH(e.numberToken)) {
        problem(e.line, "the number \"" + e.numberToken + "\" of " + e.name + " is neither decimal nor hexadecimal with H: it reads as " +
                            std::to_string(e.number));
      }
      if (e.number & ~fieldMask) {
        problem(e.line, e.name + " = " + hex(e.number) + " does not fit the " + std::to_string(f.size) + " bits of FIELD " +
                            f.name + ": it is never shown");
        continue;
      }
      // Entries too large for the field have left the loop by now, so a number is reported either
      // as too large or as a repeat, not both.
      for (size_t m = 0; m < k; ++m) {
        if (f.entries[m].number == e.number) {
          problem(e.line, e.name + " is never shown: " + f.entries[m].name + " at line " +
                              std::to_string(f.entries[m].line) + " has the same value");
          break;
        }
      }
    }
  }
  std::stable_sort(c.problems.begin(), c.problems.end(), [](const IsaProblem& a, const IsaProblem& b) { return a.line < b.line; });
  return c;
}

}  // namespace tv
