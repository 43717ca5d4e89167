/*
 * Turns the text of an instruction-set description into decoded instructions. The text becomes
 * upper-cased lines, which LineScanDecode scans directly on each call, while compile sends them
 * through ParseInstructionSet, builds field and line tables, and lets buildIndex make a lookup for
 * each count of held bytes from 0 to 8. decode then picks one lookup, tests the lines of one
 * bucket and has appendField print the bit fields. The token and number helpers serve both
 * decoders, but matching and printing are written twice, so a change to those rules has to be made
 * in both places.
 */
#include "debugger/instruction_set_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/text_parse.h"

namespace tv {

namespace {

// Being the largest 64-bit value, it falls on the far side of the same limit tests as other
// oversized numbers: a saturated length counts as over 8 bytes, a saturated position as past bit
// 63.
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// A view into `line`.
std::string_view firstToken(std::string_view line) { return NextToken(line); }

// all_of is true for an empty range, so the separate test for empty is what makes an absent token
// count as "not a number".
bool isDigits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number, else 0; values past 64 bits saturate.
uint64_t decimalOrZero(std::string_view t) {
  if (!isDigits(t)) return 0;
  uint64_t v = 0;
  for (char c : t) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v never overflows. With v = 1844674407370955161, the digit 5
    // still fits and gives exactly the 64-bit maximum, while the digit 6 lowers the limit to
    // ...160 and saturates.
    if (v > (kSaturated - d) / 10) return kSaturated;
    v = v * 10 + d;
  }
  return v;
}

// Instruction values and masks: the characters before the first H, read as
// hexadecimal; a token without H reads as 0.
uint64_t hexWithH(std::string_view t) {
  // Looking for the capital letter alone is enough because the lines were upper-cased when they
  // were split: 0fh in the file arrives here as 0FH.
  const size_t h = t.find('H');
  return h == std::string_view::npos ? 0 : HexToInt64(t.substr(0, h));
}

// Enumeration numbers: hexadecimal when the token holds an H, else decimal.
uint64_t enumerationNumber(std::string_view t) {
  // So 10H is 16 but 10 is ten.
  return t.find('H') != std::string_view::npos ? hexWithH(t) : decimalOrZero(t);
}

bool startsWithAfterBlanks(const std::string& line, std::string_view word) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // A prefix test, not a token test: a line beginning ENDOFX closes the instruction block too,
  // whereas an enumeration is closed only by a first token equal to ENDOF. An all-blank line
  // compares as empty and gives false.
  return line.compare(i, word.size(), word) == 0;
}

uint64_t readWord(const uint8_t* bytes, size_t n) {
  uint64_t w = 0;
  // The first byte is the lowest: 34 12 in memory becomes 1234 hexadecimal. n must be at most 8,
  // since a shift by 64 or more is undefined.
  for (size_t i = 0; i < n; ++i) w |= uint64_t{bytes[i]} << (8 * i);
  return w;
}

uint64_t fieldValue(uint64_t word, uint64_t size, uint64_t position) {
  // Shifting a 64-bit value by 64 or more is undefined, so such positions, and below such sizes,
  // are handled apart. For word 1234 hexadecimal, size 4 and position 8, the result is 12 & F = 2.
  if (position >= 64) return 0;
  const uint64_t v = word >> position;
  return size >= 64 ? v : v & ((uint64_t{1} << size) - 1);
}

// One digit per four bits, rounded up: 5 bits take (5 + 3) / 4 = 2 digits. The inner min keeps a
// saturated size from wrapping when 3 is added, and the clamp gives a size of 0 one digit.
int fieldDigits(uint64_t size) { return static_cast<int>(std::clamp<uint64_t>((std::min<uint64_t>(size, 64) + 3) / 4, 1, 16)); }

// Writes exactly `digits` digits, with leading zeros and without any higher digits that do not
// fit: 5 in two digits is 05. `digits` must be from 1 to 16, the size of the buffer.
void appendHex(std::string& out, uint64_t v, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  char buf[16];
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = hex[v & 0xF];
    v >>= 4;
  }
  out.append(buf, static_cast<size_t>(digits));
}

std::string where(const std::string& path, size_t line) {
  std::string w = path.empty() ? std::string("instruction-set file") : path;
  // Line numbers are 1-based, so 0 is free to mean that no line is named.
  if (line) w += ", line " + std::to_string(line);
  return w;
}

// The default length from the header line: everything up to and including
// "SIZE" and the one character after it is dropped; the next token must be a
// decimal number. Empty with `error` set otherwise.
std::optional<uint32_t> headerLength(const std::string& line, std::string& error) {
  const size_t p = line.find("SIZE");
  if (p == std::string::npos) {
    error = "the header line has no SIZE";
    return std::nullopt;
  }
  // substr throws when its start lies past the end. With SIZE as the last word of the line, p + 5
  // is one past it, and the min turns that into an empty rest and so the "no number" error.
  std::string_view rest = std::string_view(line).substr(std::min(line.size(), p + 5));
  const std::string_view token = NextToken(rest);
  if (!isDigits(token)) {
    error = token.empty() ? std::string("SIZE has no number after it")
                          : "SIZE \"" + std::string(token) + "\" is not a decimal number";
    return std::nullopt;
  }
  const uint64_t size = decimalOrZero(token);
  // Checked before the cast to 32 bits, which would otherwise cut the number silently. The result
  // is a bit count rounded up to bytes: 16 gives 15 / 8 + 1 = 2, and 17 gives 3.
  if (size > 0xFFFFFFFFull) {
    error = "SIZE " + std::string(token) + " is out of range";
    return std::nullopt;
  }
  // ((SIZE - 1) div 8) + 1, unsigned 32-bit: a SIZE of 0 wraps to a huge length.
  return (static_cast<uint32_t>(size) - 1u) / 8u + 1u;
}

// Where the header is: the first line whose first token is INSTRUCTIONS, else the last line.
size_t headerIndex(const std::vector<std::string>& lines, bool& found) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (firstToken(lines[i]) == "INSTRUCTIONS") {
      found = true;
      return i;
    }
  }
  // Needs at least one line, as size() - 1 would wrap for an empty list; both callers return
  // before this when there are no lines.
  found = false;
  return lines.size() - 1;
}

}  // namespace

// ----- reading -----

std::vector<std::string> SplitInstructionSetText(std::string_view text) {
  // Left in place, the mark would stick to the first token, and an INSTRUCTIONS header on the
  // first line would not be recognised.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Upper case by table and line ends by memchr: every byte of the file
  // passes here, once per load.
  static constexpr auto kUpper = [] {
    std::array<char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return t;
  }();
  std::vector<std::string> lines;
  constexpr size_t npos = std::string_view::npos;
  size_t i = 0, nextCr = text.find('\r'), nextLf = text.find('\n');
  while (i < text.size()) {
    // Each next line end is remembered and searched for again only once the scan has passed it.
    // Searching for both on every line would rescan the whole rest of a file that uses just one
    // kind of line end.
    if (nextCr != npos && nextCr < i) nextCr = text.find('\r', i);
    if (nextLf != npos && nextLf < i) nextLf = text.find('\n', i);
    // npos is the largest size_t, so a line end that does not occur loses to text.size() without a
    // special case.
    const size_t end = std::min({nextCr, nextLf, text.size()});
    std::string& line = lines.emplace_back(text.substr(i, end - i));
    // The cast keeps bytes of 128 and above from becoming negative indexes where char is signed.
    for (char& c : line) c = kUpper[static_cast<unsigned char>(c)];
    if (end == text.size()) break;
    // CR LF is skipped as a pair so that it does not yield an extra empty line. A line end at the
    // very end of the text adds no line either: "A\n" gives one line, "A\n\nB" gives three.
    i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

std::vector<std::string> ReadInstructionSetLines(const std::string& path) {
  struct stat st {};
  // Opening a directory read-only succeeds on POSIX systems and only the read fails, so this test
  // gives the clearer message. When stat itself fails, open below reports the reason.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw InstructionSetError("cannot open instruction-set file " + path + ": it is a directory");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw InstructionSetError("cannot open instruction-set file " + path + ": " + std::strerror(errno));
  std::string text;
  // The size only serves to reserve memory, bounded by the limit. The limit itself is enforced on
  // the bytes actually read, which also covers pipes and files that grow meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kMaxInstructionSetFileBytes + 1)));
  for (;;) {
    char buf[16384];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal before it delivered data is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw InstructionSetError("cannot read instruction-set file " + path);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // A file of exactly the limit passes; one byte more is refused.
    if (text.size() > kMaxInstructionSetFileBytes) {
      ::close(fd);
      throw InstructionSetError("instruction-set file " + path + " is larger than " +
                                std::to_string(kMaxInstructionSetFileBytes >> 20) + " MiB");
    }
  }
  ::close(fd);
  return SplitInstructionSetText(text);
}

// ----- parsing -----

const ParsedField* ParsedInstructionSet::field(const std::string& name) const {
  for (const ParsedField& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

// A bad header does not throw here: it leaves defaultLength empty and headerError set, and the
// rest is still parsed. compile turns that into an exception. Raw tokens are kept beside their
// numbers because an unreadable token and a real 0 both become the number 0.
ParsedInstructionSet ParseInstructionSet(const std::vector<std::string>& lines) {
  ParsedInstructionSet p;
  if (lines.empty()) return p;
  p.empty = false;
  bool found = false;
  const size_t h = headerIndex(lines, found);
  p.hasBlock = found;
  p.headerLine = h + 1;
  p.defaultLength = headerLength(lines[h], p.headerError);

  if (found) {
    // The instruction lines are counted first: the records are large, and
    // growing the vector one by one would move them many times.
    size_t count = 0;
    for (size_t i = h + 1; i < lines.size() && !startsWithAfterBlanks(lines[i], "ENDOF"); ++i)
      count += lines[i].find('=') != std::string::npos && lines[i].find(';') != std::string::npos;
    p.instructions.reserve(count);
    for (size_t i = h + 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (startsWithAfterBlanks(line, "ENDOF")) {
        p.blockEnd = i + 1;
        break;
      }
      // The first of each in the line counts; a later ';' simply stays part of the comment.
      const size_t eq = line.find('='), semi = line.find(';');
      if (eq == std::string::npos || semi == std::string::npos) {
        if (eq != std::string::npos || semi != std::string::npos) p.halfLines.push_back(i + 1);
        continue;
      }
      ParsedInstruction in;
      in.line = i + 1;
      std::string_view s = line;
      in.mnemonic = NextToken(s);
      for (;;) {
        const std::string_view t = NextToken(s);
        // The line's length minus what is left and minus the token is the column where the token
        // starts. The template ends at the first token starting at or after '='.
        if (t.empty() || line.size() - s.size() - t.size() >= eq) break;
        in.operands.emplace_back(t);
      }
      std::string_view v = std::string_view(line).substr(eq + 1);
      in.valueToken = NextToken(v);
      // After ';' the order is fixed: " 2 FF00H note" gives length 2, mask FF00H and the comment
      // "note".
      std::string_view rest = std::string_view(line).substr(semi + 1);
      in.lengthToken = NextToken(rest);
      in.maskToken = NextToken(rest);
      SkipBlanks(rest);
      in.comment = rest;
      in.value = hexWithH(in.valueToken);
      in.mask = hexWithH(in.maskToken);
      in.length = decimalOrZero(in.lengthToken);
      p.instructions.push_back(std::move(in));
    }
  }

  // A separate pass over all lines, because a FIELD line counts wherever it stands, even above the
  // header or inside the instruction block.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view s = lines[i];
    if (NextToken(s) != "FIELD") continue;
    ParsedField f;
    f.line = i + 1;
    f.name = NextToken(s);
    for (;;) {
      const std::string_view t = NextToken(s);
      if (t.empty()) break;
      if (t == "SIZE" || t == "POSITION") {
        // One character after the keyword is dropped whatever it is, as in the header line. When a
        // keyword is repeated, the last number wins.
        if (!s.empty()) s.remove_prefix(1);
        const std::string_view n = NextToken(s);
        if (t == "SIZE") {
          f.hasSize = true;
          f.sizeToken = n;
          f.size = decimalOrZero(n);
        } else {
          f.hasPosition = true;
          f.positionToken = n;
          f.position = decimalOrZero(n);
        }
      }
    }
    // This inner scan does not advance i, so a FIELD line met before ENDOF still becomes a field
    // of its own, while the outer field goes on collecting entries past it.
    for (size_t k = i + 1; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      const std::string_view first = firstToken(line);
      if (first == "ENDOF") {
        f.endLine = k + 1;
        break;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      EnumerationEntry e;
      e.line = k + 1;
      e.name = first;
      std::string_view v = std::string_view(line).substr(eq + 1);
      e.numberToken = NextToken(v);
      e.number = enumerationNumber(e.numberToken);
      f.entries.push_back(std::move(e));
    }
    p.fields.push_back(std::move(f));
  }
  return p;
}

// ----- the reference decoder -----

DecodedInstruction LineScanDecode(const std::vector<std::string>& lines, const uint8_t* bytes, size_t available,
                                  const std::string& path) {
  DecodedInstruction r;
  if (lines.empty()) return r;
  bool found = false;
  const size_t h = headerIndex(lines, found);
  std::string error;
  const std::optional<uint32_t> length = headerLength(lines[h], error);
  if (!length) throw InstructionSetError(where(path, h + 1) + ": " + error);
  r.length = *length;

  for (size_t i = h + 1; found && i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (startsWithAfterBlanks(lines[i], "ENDOF")) break;
    const size_t eq = line.find('='), semi = line.find(';');
    if (eq == std::string_view::npos || semi == std::string_view::npos) continue;
    std::string_view rest = line.substr(semi + 1);
    const std::string_view lengthToken = NextToken(rest);
    const std::string_view maskToken = NextToken(rest);
    const uint64_t L = decimalOrZero(lengthToken);
    // Skips lines that need more bytes than are held, which also keeps readWord within the buffer,
    // and lines too long for a 64-bit word.
    if (L > available || L >= 9) continue;
    // Set before the match test on purpose: when nothing matches, the reported length is that of
    // the last line that got this far, and the header's default remains only if none did.
    // buildIndex keeps the same value as lastLength.
    r.length = static_cast<uint32_t>(L);
    const uint64_t word = readWord(bytes, static_cast<size_t>(L));
    std::string_view v = line.substr(eq + 1);
    const std::string_view valueToken = NextToken(v);
    // With mask F0H and value 10H, the byte 13H matches and 23H does not.
    if ((word & hexWithH(maskToken)) != hexWithH(valueToken)) continue;

    SkipBlanks(rest);
    std::string comment(rest);
    std::string_view s = line;
    r.text = NextToken(s);
    r.text += "  ";
    for (;;) {
      const std::string_view t = NextToken(s);
      if (t.empty() || line.size() - s.size() - t.size() >= eq) break;
      // Does a FIELD line name this token? The first one from the top wins.
      size_t fl = lines.size();
      for (size_t j = 0; j < lines.size(); ++j) {
        std::string_view a = lines[j];
        if (NextToken(a) != "FIELD") continue;
        if (NextToken(a) == t) {
          fl = j;
          break;
        }
      }
      if (fl == lines.size()) {
        r.text += t;
        continue;
      }
      uint64_t size = 0, position = 0;
      std::string_view a = lines[fl];
      NextToken(a);
      NextToken(a);
      for (;;) {
        const std::string_view b = NextToken(a);
        if (b.empty()) break;
        if (b == "SIZE" || b == "POSITION") {
          if (!a.empty()) a.remove_prefix(1);
          (b == "SIZE" ? size : position) = decimalOrZero(NextToken(a));
        }
      }
      if (size == 0) continue;
      const uint64_t value = fieldValue(word, size, position);
      std::string hex;
      appendHex(hex, value, fieldDigits(size));
      // A comment that starts with the operand's name gets the field's number in its place: for RD
      // = 5 in four bits, "RD,X" becomes "5,X". Later operands are compared with the changed
      // comment.
      if (!comment.empty() && comment.starts_with(t)) {
        const size_t comma = comment.find(',');
        comment = hex + (comma == std::string::npos ? comment : comment.substr(comma));
      }
      std::string_view name;
      bool named = false;
      for (size_t k = fl + 1; k < lines.size() && !named; ++k) {
        const std::string_view first = firstToken(lines[k]);
        if (first == "ENDOF") break;
        const size_t e = lines[k].find('=');
        if (e == std::string::npos) continue;
        std::string_view nv = std::string_view(lines[k]).substr(e + 1);
        if (enumerationNumber(NextToken(nv)) == value) {
          name = first;
          named = true;
        }
      }
      if (named) {
        r.text += name;
      } else {
        r.text += hex;
      }
    }
    if (!comment.empty()) r.text += ";" + comment;
    r.matched = true;
    return r;
  }
  // The fallback prints bytes in memory order, so 34 12 appears as 3412. The length stays as
  // reported even when fewer bytes are held.
  const size_t shown = std::min<size_t>(r.length, available);
  r.text.clear();
  for (size_t i = 0; i < shown; ++i) appendHex(r.text, bytes[i], 2);
  return r;
}

// ----- the compiled decoder -----

CompiledInstructionSet CompiledInstructionSet::compile(std::vector<std::string> lines, const std::string& path) {
  CompiledInstructionSet c;
  c.path_ = path;
  c.lines_ = std::move(lines);
  c.parsed_ = ParseInstructionSet(c.lines_);
  // Must come before the header check: with no lines there is no default length, yet that is not
  // an error. The indexes stay unbuilt, which decode allows for by returning early.
  if (c.lines_.empty()) return c;
  if (!c.parsed_.defaultLength)
    throw InstructionSetError(where(path, c.parsed_.headerLine) + ": " + c.parsed_.headerError);
  c.defaultLength_ = *c.parsed_.defaultLength;

  // Fields: the first FIELD line of each name.
  std::vector<std::string> names;
  // names and fields_ grow in step, so a position found in names is also the index into fields_
  // when operands are resolved below.
  for (const ParsedField& pf : c.parsed_.fields) {
    if (std::find(names.begin(), names.end(), pf.name) != names.end()) continue;
    names.push_back(pf.name);
    Field f;
    f.name = pf.name;
    f.size = pf.size;
    f.shift = pf.position >= 64 ? 64u : static_cast<unsigned>(pf.position);
    f.mask = pf.size >= 64 ? ~uint64_t{0} : (uint64_t{1} << pf.size) - 1;
    f.digits = fieldDigits(pf.size);
    // At most 4096 slots, one for each value the field can take. Wider fields use the pair list,
    // since a table would double with each further bit.
    const bool dense = pf.size <= 12 && !pf.entries.empty();
    if (dense) f.dense.assign(size_t{1} << pf.size, -1);
    for (const EnumerationEntry& e : pf.entries) {
      if (e.number & ~f.mask) continue;  // a value the field cannot hold is never shown
      // Duplicates are skipped before the name is stored, so the first entry for a number wins and
      // this index stays the position of its name.
      const auto index = static_cast<int32_t>(f.names.size());
      if (dense) {
        if (f.dense[e.number] >= 0) continue;
        f.dense[e.number] = index;
      } else {
        if (std::any_of(f.sparse.begin(), f.sparse.end(), [&](const auto& p) { return p.first == e.number; })) continue;
        f.sparse.emplace_back(e.number, index);
      }
      f.names.push_back(e.name);
    }
    // appendField finds values by binary search, which needs this order.
    std::sort(f.sparse.begin(), f.sparse.end());
    c.fields_.push_back(std::move(f));
  }

  c.instr_.reserve(c.parsed_.instructions.size());
  for (const ParsedInstruction& pi : c.parsed_.instructions) {
    Line l;
    // Everything above 8 becomes 9, meaning "too long to match". The full number would not fit 32
    // bits once saturated.
    l.length = static_cast<uint32_t>(std::min<uint64_t>(pi.length, 9));
    l.value = pi.value;
    l.mask = pi.mask;
    // Length 2 gives FFFF hexadecimal; length 8 is set apart because a shift by 64 is undefined.
    // In the test below, mask F0H with value 12H is not live, because bit 1 of the value is always
    // masked away.
    l.wordMask = l.length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * l.length)) - 1;
    // (W and mask) = value with W below 2^(8L): every bit of value must lie in both.
    l.live = l.length < 9 && (l.value & ~(l.mask & l.wordMask)) == 0;
    l.prefix = pi.mnemonic + "  ";
    l.comment = pi.comment;
    for (const std::string& t : pi.operands) {
      auto it = std::find(names.begin(), names.end(), t);
      if (it == names.end()) {
        // Neighbouring literals are joined into one part. The output is the same, as operands are
        // printed without blanks between them.
        if (!l.parts.empty() && l.parts.back().field < 0) {
          l.parts.back().text += t;
        } else {
          l.parts.push_back({-1, t});
        }
        continue;
      }
      const auto fi = static_cast<int32_t>(it - names.begin());
      if (c.fields_[static_cast<size_t>(fi)].size == 0) continue;  // prints nothing
      l.parts.push_back({fi, t});
    }
    c.instr_.push_back(std::move(l));
  }
  // The lines taking part when `a` bytes are held are those of length `a` or
  // less: where no line has length exactly `a`, the index is the one for a - 1.
  for (size_t a = 0; a <= 8; ++a) {
    // Copying is valid because the shorter index tests no bit of byte a, and neither its
    // candidates nor its lastLength would change.
    const bool same = a > 0 && std::none_of(c.instr_.begin(), c.instr_.end(), [&](const Line& l) { return l.length == a; });
    if (same) {
      c.index_[a] = c.index_[a - 1];
    } else {
      c.buildIndex(a);
    }
  }
  return c;
}

// Requires instr_ and defaultLength_ to be final. The index stores positions in instr_, so
// reordering that vector afterwards would break it.
void CompiledInstructionSet::buildIndex(size_t available) {
  Index& ix = index_[available];
  ix.lastLength = defaultLength_;
  std::vector<uint32_t> candidates;
  for (size_t i = 0; i < instr_.size(); ++i) {
    if (instr_[i].length > available) continue;
    // Taken before the live test: a line that can never match still sets the fallback length, as
    // it does in LineScanDecode.
    ix.lastLength = instr_[i].length;
    if (instr_[i].live) candidates.push_back(static_cast<uint32_t>(i));
  }
  // Key bits: the bit positions of the held bytes that most candidates test.
  unsigned want = 0;
  while ((size_t{1} << want) < candidates.size() * 2 && want < 10) ++want;
  std::vector<std::pair<size_t, unsigned>> score;
  for (unsigned p = 0; p < 8 * available; ++p) {
    size_t n = 0;
    for (uint32_t i : candidates)
      if (p < 8 * instr_[i].length && ((instr_[i].mask >> p) & 1)) ++n;
    if (n) score.emplace_back(n, p);
  }
  // The stable sort puts the lower bit position first among equal counts, so the choice of key
  // bits is reproducible.
  std::stable_sort(score.begin(), score.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // `want` aims at twice as many buckets as candidates, up to 1024: 20 candidates ask for 6 bits,
  // or 64 buckets. If no bit is tested at all, there are no key bits and a single bucket holds
  // every candidate.
  for (size_t k = 0; k < score.size() && k < want; ++k) ix.keyBits.push_back(score[k].second);

  const size_t buckets = size_t{1} << ix.keyBits.size();
  // A line belongs to every bucket whose key agrees with the key bits it
  // fixes: its fixed value with any setting of the free bits. Two passes over
  // those keys: count per bucket, then fill in file order.
  std::vector<std::pair<size_t, size_t>> fixed(candidates.size());  // free bits, fixed value
  // Example with key bits 4, 5 and 6, mask 50H and value 10H: bits 4 and 6 are fixed to 1 and 0,
  // bit 5 is free, so the line goes into buckets 1 and 3.
  for (size_t c = 0; c < candidates.size(); ++c) {
    const Line& l = instr_[candidates[c]];
    size_t fixedMask = 0, fixedValue = 0;
    for (size_t k = 0; k < ix.keyBits.size(); ++k) {
      const unsigned p = ix.keyBits[k];
      if (p < 8 * l.length && ((l.mask >> p) & 1)) {
        fixedMask |= size_t{1} << k;
        fixedValue |= ((l.value >> p) & 1) << k;
      }
    }
    fixed[c] = {(buckets - 1) & ~fixedMask, fixedValue};
  }
  auto forEachKey = [](size_t freeBits, size_t value, auto&& f) {
    // Visits each subset of the free bits once, from all of them down to none: 101, 100, 001, 000.
    // The exit stands inside the loop because 0 is itself a subset, and 0 - 1 would start over.
    for (size_t sub = freeBits;; sub = (sub - 1) & freeBits) {
      f(value | sub);
      if (sub == 0) break;
    }
  };
  ix.start.assign(buckets + 1, 0);
  // Counts are stored one slot higher so that the running sum turns them into bucket starts:
  // counts 2, 0, 3 become 0, 2, 2, 5.
  for (const auto& [freeBits, value] : fixed) forEachKey(freeBits, value, [&](size_t key) { ++ix.start[key + 1]; });
  for (size_t key = 0; key < buckets; ++key) ix.start[key + 1] += ix.start[key];
  ix.entries.resize(ix.start[buckets]);
  std::vector<uint32_t> next(ix.start.begin(), ix.start.end() - 1);
  // Going through the candidates in file order keeps each bucket in file order, which is what lets
  // decode stop at its first match.
  for (size_t c = 0; c < candidates.size(); ++c)
    forEachKey(fixed[c].first, fixed[c].second, [&](size_t key) { ix.entries[next[key]++] = candidates[c]; });
}

DecodedInstruction CompiledInstructionSet::decode(const uint8_t* bytes, size_t available) const {
  DecodedInstruction r;
  decode(bytes, available, r);
  return r;
}

void CompiledInstructionSet::appendField(const Field& f, uint64_t word, std::string& text, std::string& comment,
                                         bool& commentCopied, const std::string*& commentText) const {
  const uint64_t v = f.shift >= 64 ? 0 : (word >> f.shift) & f.mask;
  if (!commentText->empty() && commentText->starts_with(f.name)) {
    std::string hex;
    appendHex(hex, v, f.digits);
    const size_t comma = commentText->find(',');
    // Built in a separate string because commentText may already point at `comment`, the string
    // about to be replaced.
    std::string next = hex + (comma == std::string::npos ? *commentText : commentText->substr(comma));
    comment = std::move(next);
    commentCopied = true;
    commentText = &comment;
  }
  int32_t name = -1;
  if (!f.dense.empty()) {
    // The mask keeps v below the table's size, so no range check is needed.
    name = f.dense[v];
  } else if (!f.sparse.empty()) {
    // Stored indexes are 0 or more, so the pair (v, -1) sorts just before an entry for v and the
    // search lands on it.
    auto it = std::lower_bound(f.sparse.begin(), f.sparse.end(), std::make_pair(v, int32_t{-1}));
    if (it != f.sparse.end() && it->first == v) name = it->second;
  }
  if (name >= 0) {
    text += f.names[static_cast<size_t>(name)];
  } else {
    appendHex(text, v, f.digits);
  }
}

void CompiledInstructionSet::decode(const uint8_t* bytes, size_t available, DecodedInstruction& out) const {
  out.text.clear();
  out.length = 0;
  out.matched = false;
  if (lines_.empty()) return;
  // Lines of more than 8 bytes never match, so further bytes cannot affect the choice.
  const size_t a = std::min<size_t>(available, 8);
  const Index& ix = index_[a];
  const uint64_t raw = readWord(bytes, a);
  size_t key = 0;
  for (size_t k = 0; k < ix.keyBits.size(); ++k) key |= static_cast<size_t>((raw >> ix.keyBits[k]) & 1) << k;
  for (uint32_t e = ix.start[key]; e < ix.start[key + 1]; ++e) {
    const Line& l = instr_[ix.entries[e]];
    const uint64_t word = raw & l.wordMask;
    // The bucket only agrees on the key bits, so the full comparison is still needed. Bytes past
    // the line's own length are cleared first, so they reach neither the test nor the fields.
    if ((word & l.mask) != l.value) continue;
    out.length = l.length;
    out.matched = true;
    out.text = l.prefix;
    std::string adjusted;
    bool copied = false;
    // Points at the stored comment, so it is copied only when appendField has to put a number into
    // it.
    const std::string* comment = &l.comment;
    for (const Part& p : l.parts) {
      if (p.field < 0) {
        out.text += p.text;
      } else {
        appendField(fields_[static_cast<size_t>(p.field)], word, out.text, adjusted, copied, comment);
      }
    }
    if (!comment->empty()) {
      out.text += ';';
      out.text += *comment;
    }
    return;
  }
  // A default length may exceed 8, so the bytes shown are limited by `available` and not by the
  // capped count.
  out.length = ix.lastLength;
  const size_t shown = std::min<size_t>(out.length, available);
  for (size_t i = 0; i < shown; ++i) appendHex(out.text, bytes[i], 2);
}

}  // namespace tv
