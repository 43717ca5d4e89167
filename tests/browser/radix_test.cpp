/*
 * Pins the text forms of memory bytes: the radix modes and their names, single cells, runs of
 * cells, dump lines with offsets, the printable text column, and the parsing of typed hex. The
 * tests share no state beyond the small byte-building helper, so they can run in any order.
 * Expectations are exact strings, which means a changed space, letter case or digit count fails
 * here. Most tests walk a table of cases, and a new edge case is usually one more row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "views/radix.h"

namespace tv {
namespace {

// Taking int lets a list mix character literals, decimal numbers and values such as 0xFF without a
// cast at each one. Every value is cut to its low 8 bits.
std::vector<uint8_t> B(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(Radix, ModesHaveTheirMenuTextsSizesAndPlaceholders) {
  struct Case {
    RadixMode mode;
    const char* menu;
    const char* cli;
    size_t size;
    size_t placeholder;
  };
  // The rows stand in the order of RadixModes(), because the loop compares by index; a mode added
  // or moved there needs the same change here. In the five hex modes the placeholder is two
  // underscores per byte, so DWord's 4 bytes give 8. The integer and float modes have widths of
  // their own.
  const Case cases[] = {
      {RadixMode::Byte, "Byte", "byte", 1, 2},          {RadixMode::Word, "Word", "word", 2, 4},
      {RadixMode::DWord, "DWord", "dword", 4, 8},       {RadixMode::QWord, "QWord", "qword", 8, 16},
      {RadixMode::OWord, "OWord", "oword", 16, 32},     {RadixMode::Integer32, "Integer 32", "int32", 4, 10},
      {RadixMode::Integer64, "Integer 64", "int64", 8, 22}, {RadixMode::Float32, "Float 32", "float32", 4, 13},
      {RadixMode::Float64, "Float 64", "float64", 8, 26},
  };
  // Fatal on purpose: with fewer modes than rows, the loop below would index past the end of
  // RadixModes().
  ASSERT_EQ(RadixModes().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(RadixModes()[i].mode, c.mode);
    EXPECT_EQ(InfoOf(c.mode).menuText, c.menu);
    EXPECT_EQ(ElementSize(c.mode), c.size) << c.menu;
    EXPECT_EQ(RadixPlaceholder(c.mode), std::string(c.placeholder, '_')) << c.menu;
    EXPECT_EQ(ParseRadixName(c.cli), c.mode) << c.cli;
  }
  // Names are matched whole and in lower case: "Byte" is the menu text, not the command-line name,
  // and "bytes" is not taken as "byte".
  for (const char* bad : {"", "Byte", "float", "int16", "bytes"}) EXPECT_FALSE(ParseRadixName(bad)) << bad;
}

TEST(Radix, FormatElementGivesEachModesCellText) {
  struct Case {
    RadixMode mode;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // Bytes are given in memory order, least significant first, so 34 12 reads as 1234 and 39 30 00
  // 00 as 3039h, which is 12345.
  const Case cases[] = {
      {RadixMode::Byte, B({0x0A}), "0A"},
      {RadixMode::Word, B({0x34, 0x12}), "1234"},
      {RadixMode::DWord, B({0x78, 0x56, 0x34, 0x12}), "12345678"},
      // The bytes in reverse order: 08 first, 01 last.
      {RadixMode::QWord, B({1, 2, 3, 4, 5, 6, 7, 8}), "0807060504030201"},
      {RadixMode::OWord, B({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), "0F0E0D0C0B0A09080706050403020100"},
      {RadixMode::Integer32, B({0xFF, 0xFF, 0xFF, 0xFF}), "-1"},
      {RadixMode::Integer32, B({0x00, 0x00, 0x00, 0x80}), "-2147483648"},
      {RadixMode::Integer32, B({0x39, 0x30, 0, 0}), "12345"},
      {RadixMode::Integer64, B({0, 0, 0, 0, 0, 0, 0, 0x80}), "-9223372036854775808"},
      {RadixMode::Integer64, B({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), "4294967295"},
      {RadixMode::Float32, B({0x00, 0x00, 0xC0, 0x3F}), "1.5"},
      {RadixMode::Float32, B({0xCD, 0xCC, 0xCC, 0x3D}), "0.1"},          // 0.100000001490116
      {RadixMode::Float32, B({0x00, 0x00, 0x80, 0x7F}), "INF"},
      {RadixMode::Float32, B({0x00, 0x00, 0xC0, 0x7F}), "NAN"},
      {RadixMode::Float32, B({0, 0, 0, 0}), "0"},
      {RadixMode::Float64, B({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), "1.5"},
      {RadixMode::Float64, B({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), "0.1"},
      {RadixMode::Float64, B({0, 0, 0, 0, 0, 0, 0xF0, 0xBF}), "-1"},
      {RadixMode::Float64, B({0, 0, 0, 0, 0, 0, 0xF0, 0xFF}), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatElement(c.mode, c.bytes), c.text) << InfoOf(c.mode).menuText;
}

TEST(Radix, GeneralFormatSwitchesToScientificAtTheDigitAndMagnitudeLimits) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // The choice of notation follows the rounded value: 99999999.7 at 8 digits becomes 100000000,
  // which has nine integer digits, hence 1E+08. Trailing zeros are dropped and the exponent has at
  // least two digits.
  const Case cases[] = {
      {12345678.0, 8, "12345678"},         // as many integer digits as significant digits: fixed
      {123456789.0, 8, "1.2345679E+08"},   // one more: scientific, rounded
      {0.00001, 8, "0.00001"},             // the smallest fixed value
      {0.000001, 8, "1E-06"},
      {-0.000012345, 8, "-0.000012345"},
      {2.5, 15, "2.5"},
      {100.0, 15, "100"},
      {1e20, 15, "1E+20"},
      {1.0 / 3.0, 15, "0.333333333333333"},
      {123456789012345.0, 15, "123456789012345"},
      {1234567890123456.0, 15, "1.23456789012346E+15"},
      {9.99999999, 8, "10"},               // rounding carries into a new digit
      {99999999.7, 8, "1E+08"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGeneral(c.value, c.digits), c.text) << c.value;
}

TEST(Radix, ATailShorterThanOneElementIsShownAsHexBytes) {
  EXPECT_EQ(FormatElement(RadixMode::DWord, B({1, 2, 3})), "01 02 03");
  EXPECT_EQ(FormatElement(RadixMode::Float64, B({0xAA})), "AA");
  EXPECT_EQ(FormatElement(RadixMode::Word, {}), "");
  // Five bytes make two whole words, and the one left over follows as a plain hex byte.
  EXPECT_EQ(FormatElements(RadixMode::Word, B({0x34, 0x12, 0x78, 0x56, 0x9A})), "1234 5678 9A");
  EXPECT_EQ(FormatElements(RadixMode::Integer32, B({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0})), "-1 1");
}

TEST(Radix, DumpLinesHoldSixteenBytesAndMatchThePlainDumpInByteMode) {
  std::vector<uint8_t> data(37);
  // The values wrap at 256: index 28 holds FC, index 29 holds 05, and index 32, the first byte of
  // the third line, holds 20.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 9);
  const auto bytes = RadixDumpLines(0x100, data, RadixMode::Byte);
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], "00000100 00 09 12 1B 24 2D 36 3F 48 51 5A 63 6C 75 7E 87");
  EXPECT_EQ(bytes[2], "00000120 20 29 32 3B 44");

  const auto words = RadixDumpLines(0, data, RadixMode::QWord);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "00000000 3F362D241B120900 877E756C635A5148");
  // 5 bytes left: no whole qword, so hex bytes.
  EXPECT_EQ(words[2], "00000020 20 29 32 3B 44");
  // The expected cell comes from FormatElement itself, so this checks which 16 bytes land on the
  // second line, not how they are formatted.
  const auto owords = RadixDumpLines(0, data, RadixMode::OWord);
  EXPECT_EQ(owords[1], "00000010 " + FormatElement(RadixMode::OWord, std::span<const uint8_t>(data).subspan(16, 16)));
}

TEST(Radix, TheTextColumnShowsPrintableAsciiAndDotsForTheRest) {
  // Printable means 20 to 7E. A real '.' looks the same as a replaced byte, so the column cannot
  // be turned back into bytes.
  EXPECT_EQ(PrintableText(B({'H', 'i', ' ', '~', 0x00, 0x1F, 0x7F, 0x80, 0xFF, '.'})), "Hi ~......");
  EXPECT_EQ(PrintableText({}), "");
}

TEST(Radix, HexBytesAreTwoDigitsEachWithSeparatorsBetween) {
  struct Case {
    std::string_view text;
    std::optional<std::vector<uint8_t>> bytes;
    std::string problem;
  };
  // A bad character is reported ahead of a wrong digit count, and only the first one is named: "12
  // xz" gives 'x'. A text of separators alone counts as empty.
  const Case cases[] = {
      {"DEADbeef", std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}, ""},
      {" de:ad-be,ef\t00 ", std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0x00}, ""},
      {"0", std::nullopt, "must have two digits per byte"},
      {"ABC", std::nullopt, "must have two digits per byte"},
      {"", std::nullopt, "is empty"},
      {" : ", std::nullopt, "is empty"},
      {"12 xz", std::nullopt, "holds a character that is not hexadecimal: 'x'"},
      {"0x12", std::nullopt, "holds a character that is not hexadecimal: 'x'"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the successful rows also prove that no problem text is written on
    // success.
    std::string problem;
    EXPECT_EQ(ParseHexBytes(c.text, &problem), c.bytes) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

}  // namespace
}  // namespace tv
