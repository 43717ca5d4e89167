#include "link/text_parse.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace tv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that stand alone as a token: everything below '0' and : ; = [ ] { }.
// A table, as every character of every token is looked up.
constexpr auto kSeparators = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0; c < '0'; ++c) t[c] = true;
  for (unsigned char c : {':', ';', '=', '[', ']', '{', '}'}) t[c] = true;
  return t;
}();

bool isSeparator(unsigned char c) { return kSeparators[c]; }

// Case does not matter here: 'A' (0x41) and 'a' (0x61) both give 10 once 0x37 is subtracted and
// the result masked.
unsigned nibbleOf(unsigned char c) { return c <= '9' ? (c & 0x0Fu) : ((c - 0x37u) & 0x0Fu); }

}  // namespace

std::string_view NextToken(std::string_view& line) {
  SkipBlanks(line);
  if (line.empty()) return {};
  size_t n = 1;
  if (!isSeparator(static_cast<unsigned char>(line[0]))) {
    while (n < line.size() && !isSeparator(static_cast<unsigned char>(line[n]))) ++n;
  }
  const std::string_view token = line.substr(0, n);
  line.remove_prefix(n);
  return token;
}

void SkipBlanks(std::string_view& line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  line.remove_prefix(i);
}

void NextToken(std::string& line, std::string& token) {
  std::string_view rest(line);
  // The token is copied out before the erase, as it is a view into the line.
  token.assign(NextToken(rest));
  line.erase(0, line.size() - rest.size());
}

void SkipBlanks(std::string& line) {
  std::string_view rest(line);
  SkipBlanks(rest);
  line.erase(0, line.size() - rest.size());
}

bool IsHexDigits(std::string_view text) {
  return text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// No prefix is recognised: "0x1F" gives 0x011F, as the 'x' counts as the digit 1.
uint64_t HexToInt64(std::string_view text) {
  uint64_t v = 0;
  for (char ch : text) v = (v << 4) | nibbleOf(static_cast<unsigned char>(ch));
  return v;
}

size_t ParseHexDump(std::string_view reply, uint8_t* dest, size_t count) {
  size_t nul = reply.find('\0');
  if (nul != std::string_view::npos) reply = reply.substr(0, nul);
  if (reply.size() < 2) return 0;
  char mark[4] = {reply[0], reply[1], '\r', '\n'};
  size_t at = reply.find(std::string_view(mark, 4));
  if (at == std::string_view::npos) return 0;
  std::string_view rest = reply.substr(at + 4);
  size_t i = 0, p = 0;
  // A pair is taken only when a further character follows it: "12 34" stores just 0x12, while "12
  // 34" with a CR behind it stores both bytes.
  while (i < count && rest.size() - p > 2) {
    unsigned char h = static_cast<unsigned char>(rest[p]);
    if (h == ' ' || h == '\r' || h == '\n') {
      ++p;
      continue;
    }
    unsigned char l = static_cast<unsigned char>(rest[p + 1]);
    unsigned hi = nibbleOf(h);
    // The low digit is not masked: only upper-case A-F give the right byte.
    unsigned lo = l <= '9' ? (l & 0x0Fu) : static_cast<unsigned>(l - 0x37u);
    // The extra bits of a lower-case low digit spill into the high one: "1a" gives 0x10 | 0x2A =
    // 0x3A.
    dest[i++] = static_cast<uint8_t>(((hi << 4) | lo) & 0xFFu);
    p += 2;
  }
  return i;
}

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

size_t TextDumpLength(size_t count) { return 6 + 3 * count + 2 * ((count + 15) / 16); }

namespace {

// Walks the dump layout over as much of `r` as there is; `parsed` counts the
// bytes of well-formed lines and pairs before the first fault or the end.
std::string walkTextDump(std::string_view r, std::string_view word, std::string& bytes, size_t count) {
  auto at = [](size_t p) { return "at byte " + std::to_string(p) + " after the echo"; };
  auto quote = [&](size_t p, size_t n) { return "\"" + QuoteBytes(r.substr(std::min(p, r.size()), n)) + "\""; };
  const size_t head = word.size() + 2;
  if (r.size() < head) return "short";
  if (r.substr(0, word.size()) != word || r.substr(word.size(), 2) != "\r\n")
    return "the dump does not start with " + std::string(word) + " and a line end: " + quote(0, 8);
  size_t p = head;
  for (size_t i = 0; i < count; ++i) {
    if (r.size() < p + 3) return "short";
    const int hi = hexValue(static_cast<unsigned char>(r[p]));
    const int lo = hexValue(static_cast<unsigned char>(r[p + 1]));
    if (hi < 0 || lo < 0) return quote(p, 2) + " " + at(p) + " is not a byte in hexadecimal";
    if (r[p + 2] != ' ') return quote(p + 2, 1) + " " + at(p + 2) + " where a blank separates the bytes";
    bytes.push_back(static_cast<char>((hi << 4) | lo));
    p += 3;
    if (i % 16 == 15 || i + 1 == count) {
      if (r.size() < p + 2) return "short";
      if (r.substr(p, 2) != "\r\n") return quote(p, 2) + " " + at(p) + " where a line of the dump ends";
      p += 2;
    }
  }
  if (r.size() < p + 2) return "short";
  if (r[p] != '>') return quote(p, 1) + " " + at(p) + " where the dump ends with >";
  const auto status = static_cast<unsigned char>(r[p + 1]);
  if (status != 0x9B && status != 0xBB) return "the status byte is " + Hex(status, 2) + "h";
  return {};
}

}  // namespace

std::string CheckTextDump(std::string_view r, std::string_view word, uint8_t* dest, size_t count) {
  if (r.size() != TextDumpLength(count)) return "the dump is not as long as its byte count asks";
  std::string bytes;
  bytes.reserve(count);
  const std::string why = walkTextDump(r, word, bytes, count);
  if (!why.empty()) return why;
  std::memcpy(dest, bytes.data(), count);
  return {};
}

size_t TextDumpPrefix(std::string_view r, std::string_view word, uint8_t* dest, size_t count) {
  std::string bytes;
  bytes.reserve(count);
  walkTextDump(r.substr(0, std::min(r.size(), TextDumpLength(count))), word, bytes, count);
  // A pair is taken only once the blank after it came: a cut reply's last
  // digits may be half a byte.
  std::memcpy(dest, bytes.data(), bytes.size());
  return bytes.size();
}

std::string QuoteBytes(const uint8_t* data, size_t n, size_t limit) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n && i < limit; ++i) {
    const uint8_t c = data[i];
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  if (n > limit) out += "...";
  return out;
}

std::string QuoteBytes(std::string_view text, size_t limit) {
  return QuoteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), limit);
}

std::string Hex(uint64_t value, int width) {
  static const char digits[] = "0123456789ABCDEF";
  char buf[17];
  int n = 0;
  // Digits fill the buffer from its end; the loop runs at least once, so zero still gets one
  // digit.
  do {
    buf[16 - n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string out;
  if (n < width) out.assign(static_cast<size_t>(width - n), '0');
  out.append(buf + 17 - n, static_cast<size_t>(n));
  return out;
}

std::string DurationText(uint64_t seconds) {
  char buf[48];
  const auto s = static_cast<unsigned long long>(seconds);
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", s / 60, s % 60);
  return buf;
}

}  // namespace tv
