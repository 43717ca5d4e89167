#include <algorithm>
#include <optional>
#include <ostream>

#include "cli/command.h"
#include "link/host_file.h"
#include "link/text_parse.h"
#include "views/radix.h"

namespace tv::cli {

// Takes out the first match only. A flag given twice leaves its second copy behind, which
// positional then reports as an unknown option.
bool Args::flag(const std::string& name) {
  auto it = std::find(items_.begin(), items_.end(), name);
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

std::optional<std::string> Args::option(const std::string& name) {
  auto it = std::find(items_.begin(), items_.end(), name);
  if (it == items_.end()) return std::nullopt;
  if (it + 1 == items_.end()) throw UsageError{name + " needs a value"};
  // Whatever follows the name is the value, even when it starts with a dash. It is copied before
  // erase invalidates the iterator.
  std::string value = *(it + 1);
  items_.erase(it, it + 2);
  return value;
}

// Call it after the flags and options have been taken out. A lone "-" passes, and so does a dash
// with a digit such as "-5"; "-o" is refused. The reference returned points into this Args, so a
// runner must copy what it wants to keep.
const std::vector<std::string>& Args::positional(size_t min, size_t max, const std::string& synopsis) {
  for (const auto& a : items_)
    if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) throw UsageError{"unknown option " + a + " for " + synopsis};
  if (items_.size() < min || items_.size() > max) throw UsageError{"usage: tessvane-cli " + synopsis};
  return items_;
}

std::optional<int> refuseStandardOutputFile(Context& c, const std::string& file, const char* command) {
  if (file != OutputTarget::kStandardOutputPath) return std::nullopt;
  if (c.json) {
    c.err << "tessvane-cli: " << command
          << " to standard output writes raw bytes, which JSON lines cannot share: give a FILE\n";
    return static_cast<int>(kUsage);
  }
  if (c.stdoutIsTerminal) {
    c.err << "tessvane-cli: " << command << " writes raw bytes: give a FILE or redirect the output\n";
    return static_cast<int>(kUsage);
  }
  return std::nullopt;
}

int withOutputFile(Context& c, const std::string& file, const char* command,
                   const std::function<int(Context&)>& body) {
  if (const std::optional<int> refused = refuseStandardOutputFile(c, file, command)) return *refused;
  if (file != OutputTarget::kStandardOutputPath) return body(c);
  // What is already buffered has to leave first, or it could come out among or after the file's
  // bytes.
  c.out.flush();
  // A copy of the context in which out is err too. The values follow the member order of Context,
  // and a defaulted member left out here would silently get its default, so new ones must be
  // added. The copy ends with this call; body must not keep a reference to it.
  Context words{c.ws,   c.link, c.supervisor,       c.log,        c.settings, c.prefix, c.cpu,
                c.json, c.err,  c.err,              c.stdoutIsTerminal, c.settingsPath, c.cpus,
                c.progress, c.stderrIsTerminal};
  return body(words);
}

std::string Context::cpuName() const { return Hex(static_cast<uint64_t>(cpu), 2); }

std::string linkFaultText(const Context& c, const std::string& fallback) {
  if (c.link.connectionLost()) return c.link.lostReason();
  const LinkFailure& f = c.link.lastFailure();
  return f.failed() ? f.text() : fallback;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

uint32_t parseHex32(const std::string& text, const char* what) {
  // Eight digits are at most FFFFFFFF, so the narrowing below loses nothing. A sign, a blank or
  // "0x" fails the digit check.
  if (text.empty() || text.size() > 8)
    throw UsageError{std::string(what) + " must be 1 to 8 hexadecimal digits: \"" + text + "\""};
  for (char c : text)
    if (!isHexDigit(c)) throw UsageError{std::string(what) + " is not hexadecimal: \"" + text + "\""};
  return static_cast<uint32_t>(HexToInt64(text));
}

uint64_t parseDecimal(const std::string& text, const char* what, uint64_t min, uint64_t max) {
  // Twelve digits keep v at or below 999999999999, so the sum cannot overflow 64 bits. Leading
  // zeros count towards the twelve.
  if (text.empty() || text.size() > 12) throw UsageError{std::string(what) + " is not a decimal number: \"" + text + "\""};
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError{std::string(what) + " is not a decimal number: \"" + text + "\""};
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < min || v > max)
    throw UsageError{std::string(what) + " must be from " + std::to_string(min) + " to " + std::to_string(max) + ": " +
                     text};
  return v;
}

std::vector<uint8_t> parseHexBytes(const std::string& text) {
  std::string problem;
  std::optional<std::vector<uint8_t>> bytes = ParseHexBytes(text, &problem);
  if (!bytes) throw UsageError{"HEXBYTES " + problem};
  return *bytes;
}

// The backslash is doubled, so text in the data cannot be mistaken for an escape. Byte 1B hex
// comes out as \x1B.
std::string escapeBytes(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += digits[c >> 4];
          out += digits[c & 15];
        }
    }
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (2 to 4 bytes), or 0.
size_t utf8SequenceAt(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the string is turned down
  // before its later bytes are read. "µ" is C2 B5: n is 2, and B5 lies within 80 to BF.
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string jsonString(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c >= 0x80) {
          // Well-formed UTF-8 (the tool's own texts, such as the unit "µs")
          // passes as it is; any other byte is shown as the code point of
          // its value, so any output stays valid JSON.
          if (const size_t n = utf8SequenceAt(s, i)) {
            out.append(s, i, n);
            // The loop's own ++i accounts for the last byte, and the break leaves the switch
            // before the escape below is reached.
            i += n - 1;
            break;
          }
        }
        if (c < 0x20 || c >= 0x7F) {
          out += "\\u00";
          out += digits[c >> 4];
          out += digits[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + jsonString(items[i]);
  return out + "]";
}

// Lines end in LF or CR LF. A final line break adds no empty line, but blank lines in between are
// kept: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}





// Sixteen bytes a line: the offset of the line's first byte in 8 hex digits,
// a blank, then the bytes as 2-digit hex separated by one blank.
void printDump(std::ostream& out, uint64_t offset, const uint8_t* data, size_t n) {
  std::string line;
  for (size_t i = 0; i < n; i += 16) {
    line = Hex(offset + i, 8);
    line += ' ';
    for (size_t j = i; j < n && j < i + 16; ++j) {
      if (j > i) line += ' ';
      line += Hex(data[j], 2);
    }
    line += '\n';
    out << line;
  }
}

std::string hexString(const uint8_t* data, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += Hex(data[i], 2);
  return s;
}


}  // namespace tv::cli
