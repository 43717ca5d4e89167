/*
 * Splits text into tokens and converts between text and numbers. The string_view forms of
 * NextToken and SkipBlanks do the work; the std::string forms run them on a view and erase from
 * the front what that view gave up. Both hex readers share nibbleOf, which accepts whatever
 * character it is given.
 */
#include "link/text_parse.h"

#include <array>
#include <cstdio>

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
