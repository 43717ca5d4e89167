/*
 * Turns raw little-endian bytes into the text of a chosen element format, and typed hex digits
 * back into bytes. One table describes the modes; the element size taken from it drives the
 * formatting of single elements, which the line and dump functions call for each piece they cut
 * off. Floating-point elements go through a general number format that picks fixed or scientific
 * notation.
 */
#include "views/radix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv {

namespace {

// InfoOf() indexes this table by the enum value, so the entries must stay in the order of
// RadixMode.
constexpr std::array<RadixInfo, kRadixModeCount> kModes{{
    {RadixMode::Byte, "Byte", "byte", 1, 2},
    {RadixMode::Word, "Word", "word", 2, 4},
    {RadixMode::DWord, "DWord", "dword", 4, 8},
    {RadixMode::QWord, "QWord", "qword", 8, 16},
    {RadixMode::OWord, "OWord", "oword", 16, 32},
    {RadixMode::Integer32, "Integer 32", "int32", 4, 10},
    {RadixMode::Integer64, "Integer 64", "int64", 8, 22},
    {RadixMode::Float32, "Float 32", "float32", 4, 13},
    {RadixMode::Float64, "Float 64", "float64", 8, 26},
}};

// Gives 0 when the bytes do not reach far enough, so FormatElement() checks the length before it
// calls this.
uint64_t le(std::span<const uint8_t> b, size_t at, size_t n) { return ByteSpan(b).at(at, n); }

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += Hex(bytes[i], 2);
  }
  return s;
}

// Removes trailing zeros of a fraction, and the point when nothing follows it.
void trimFraction(std::string& s) {
  // Without a point the zeros belong to the number: "12345670" must not become "1234567".
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

}  // namespace

const RadixInfo& InfoOf(RadixMode mode) {
  const int i = static_cast<int>(mode);
  // A value outside the enum gets the entry for Byte, so the index stays within the table.
  return kModes[static_cast<size_t>(i >= 0 && i < kRadixModeCount ? i : 0)];
}

std::span<const RadixInfo> RadixModes() { return kModes; }

std::string RadixPlaceholder(RadixMode mode) { return std::string(InfoOf(mode).placeholderLength, '_'); }

std::optional<RadixMode> ParseRadixName(std::string_view name) {
  for (const RadixInfo& m : kModes)
    if (m.cliName == name) return m.mode;
  return std::nullopt;
}

std::string FormatGeneral(double value, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Keeps the precision below from going negative; 17 significant digits are enough to tell any
  // two doubles apart.
  if (digits < 1) digits = 1;
  if (digits > 17) digits = 17;
  // The decimal exponent after rounding to `digits` significant digits.
  char sci[64];
  // The exponent is taken after rounding, since rounding can raise it: 99.9 with 2 digits prints
  // as "1.0E+02", exponent 2, and so comes out as "1E+02". The exponent 1 of the unrounded value
  // would have led to "100", one digit too many.
  std::snprintf(sci, sizeof sci, "%.*E", digits - 1, value);
  const char* e = std::strchr(sci, 'E');
  const int exponent = e ? std::atoi(e + 1) : 0;
  if (exponent < digits && exponent >= -5) {
    char fixed[400];
    // The decimals are what the integer digits leave over: 1234.5 with 8 digits has exponent 3, so
    // 4 decimals give "1234.5000", trimmed to "1234.5". At most 21 decimals can be asked for, with
    // 17 digits and exponent -5.
    std::snprintf(fixed, sizeof fixed, "%.*f", digits - 1 - exponent, value);
    std::string s = fixed;
    trimFraction(s);
    return s;
  }
  // Only the part before the "E" is trimmed, so zeros in the exponent survive: "1.5000000E+20"
  // becomes "1.5E+20".
  std::string mantissa(sci, e ? static_cast<size_t>(e - sci) : std::strlen(sci));
  trimFraction(mantissa);
  const int magnitude = exponent < 0 ? -exponent : exponent;
  char exp[16];
  std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', magnitude);
  return mantissa + exp;
}

std::string FormatElement(RadixMode mode, std::span<const uint8_t> bytes) {
  const size_t s = ElementSize(mode);
  if (bytes.size() < s) return hexBytes(bytes);
  switch (mode) {
    case RadixMode::Byte: return Hex(bytes[0], 2);
    case RadixMode::Word: return Hex(le(bytes, 0, 2), 4);
    case RadixMode::DWord: return Hex(le(bytes, 0, 4), 8);
    // Printed in two halves of 8 digits, the upper one first: the bytes 01 to 08 give
    // "0807060504030201".
    case RadixMode::QWord: return Hex(le(bytes, 4, 4), 8) + Hex(le(bytes, 0, 4), 8);
    case RadixMode::OWord:
      return Hex(le(bytes, 12, 4), 8) + Hex(le(bytes, 8, 4), 8) + Hex(le(bytes, 4, 4), 8) + Hex(le(bytes, 0, 4), 8);
    case RadixMode::Integer32: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(le(bytes, 0, 4))));
    case RadixMode::Integer64: return std::to_string(static_cast<int64_t>(le(bytes, 0, 8)));
    case RadixMode::Float32: {
      const uint32_t bits = static_cast<uint32_t>(le(bytes, 0, 4));
      float f;
      // Copies the bit pattern; a cast would convert the integer's value instead.
      std::memcpy(&f, &bits, sizeof f);
      return FormatGeneral(static_cast<double>(f), 8);
    }
    case RadixMode::Float64: {
      const uint64_t bits = le(bytes, 0, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return FormatGeneral(d, 15);
    }
  }
  // Reached only by a mode outside the enum, which InfoOf() sized as a Byte.
  return hexBytes(bytes);
}

std::string FormatElements(RadixMode mode, std::span<const uint8_t> bytes) {
  const size_t s = ElementSize(mode);
  std::string line;
  // Every size in the table is at least 1, so the loop advances. Six bytes as DWord give one
  // element of 4 bytes and a tail of 2, which FormatElement() shows as hex bytes.
  for (size_t at = 0; at < bytes.size(); at += s) {
    if (at) line += ' ';
    line += FormatElement(mode, bytes.subspan(at, std::min(s, bytes.size() - at)));
  }
  return line;
}

std::vector<std::string> RadixDumpLines(uint64_t offset, std::span<const uint8_t> bytes, RadixMode mode) {
  std::vector<std::string> lines;
  // 16 is a multiple of every element size, so no element is split between two lines.
  for (size_t i = 0; i < bytes.size(); i += 16)
    lines.push_back(Hex(offset + i, 8) + " " + FormatElements(mode, bytes.subspan(i, std::min<size_t>(16, bytes.size() - i))));
  return lines;
}

char PrintableChar(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

std::string PrintableText(std::span<const uint8_t> bytes) {
  std::string text(bytes.size(), '.');
  std::transform(bytes.begin(), bytes.end(), text.begin(), PrintableChar);
  return text;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string* problem) {
  auto fail = [problem](std::string why) -> std::optional<std::vector<uint8_t>> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  // Separators leave this untouched, so "D E" reads as the one byte DEh.
  int high = -1;  // the first digit of a byte, until its second comes
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == '-' || c == ',') continue;
    const int v = nibble(c);
    if (v < 0) return fail(std::string("holds a character that is not hexadecimal: '") + c + "'");
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // A single digit also leaves bytes empty; testing high here sends it on to the message about two
  // digits.
  if (bytes.empty() && high < 0) return fail("is empty");
  if (high >= 0) return fail("must have two digits per byte");
  return bytes;
}

}  // namespace tv
