/*
 * Checks token splitting, blank skipping, hex reading and writing and the dump parser against
 * tables of input and exact results. NextToken and SkipBlanks come in two forms, one that shortens
 * a string and one that moves a view along, and both are held to the same behaviour. The hex
 * readers do not validate, so the tables also fix what malformed digits turn into. A change that
 * makes them stricter will fail here.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "link/text_parse.h"

namespace tv {
namespace {

TEST(NextToken, SplitsWordsAndPunctuation) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  // Blanks and tabs separate tokens and vanish, while a carriage return is a token of its own. The
  // characters in "a?b<c>d_e^f|g~h" do not split a word, nor do bytes above 0x7F.
  const Case cases[] = {
      {"27 Send command", {"27", "Send", "command"}},
      {"-12", {"-", "12"}},
      {"key=value", {"key", "=", "value"}},
      {"\tA[3]{x};y:z", {"A", "[", "3", "]", "{", "x", "}", ";", "y", ":", "z"}},
      {"a?b<c>d_e^f|g~h", {"a?b<c>d_e^f|g~h"}},
      {"x.y/z", {"x", ".", "y", "/", "z"}},
      {"\xC3\xA9t\xC3\xA9 ok", {"\xC3\xA9t\xC3\xA9", "ok"}},
      {"a\rb", {"a", "\r", "b"}},
  };
  for (const auto& c : cases) {
    std::string line = c.line, token;
    std::vector<std::string> got;
    // An empty token is the only sign of the end; the guard stops the loop should a call ever
    // consume nothing.
    for (int guard = 0; guard < 100; ++guard) {
      NextToken(line, token);
      if (token.empty()) break;
      got.push_back(token);
    }
    EXPECT_EQ(got, c.tokens) << c.line;
    EXPECT_TRUE(line.empty()) << c.line;

    // The view form gives the same tokens, as views into the text itself.
    std::string_view rest = c.line;
    std::vector<std::string> viewed;
    for (int guard = 0; guard < 100; ++guard) {
      const std::string_view t = NextToken(rest);
      if (t.empty()) break;
      // Each token must lie inside the original text, so it stays usable only as long as that text
      // does.
      EXPECT_TRUE(t.data() >= c.line.data() && t.data() + t.size() <= c.line.data() + c.line.size()) << c.line;
      viewed.emplace_back(t);
    }
    EXPECT_EQ(viewed, c.tokens) << c.line;
    EXPECT_TRUE(rest.empty()) << c.line;
  }
}

TEST(NextToken, LeavesTheRestWithItsLeadingBlank) {
  std::string line = "27 Send command", token;
  NextToken(line, token);
  EXPECT_EQ(token, "27");
  EXPECT_EQ(line, " Send command");
}

TEST(NextToken, BlankLineGivesEmptyTokenAndEmptiesLine) {
  // The stale token shows that the output is overwritten even when the line holds no word.
  std::string line = " \t  ", token = "stale";
  NextToken(line, token);
  EXPECT_EQ(token, "");
  EXPECT_EQ(line, "");
}

TEST(SkipBlanks, RemovesOnlyLeadingBlanksAndTabs) {
  std::string line = " \t x y ";
  SkipBlanks(line);
  EXPECT_EQ(line, "x y ");
  std::string empty;
  SkipBlanks(empty);
  EXPECT_EQ(empty, "");
  std::string_view view = " \t x y ";
  SkipBlanks(view);
  EXPECT_EQ(view, "x y ");
}

TEST(HexToInt64, ReadsWithoutValidation) {
  struct Case {
    std::string text;
    uint64_t value;
  };
  // Lower case works through the masking: 'a' - 0x37 is 0x2A, whose low nibble is A, so "1a" gives
  // 0x1A.
  const Case cases[] = {
      {"", 0},
      {"1a", 26},
      {"1A", 26},
      {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
      {"123456789ABCDEF01", 0x23456789ABCDEF01ull},  // 17 digits: the last 16 count
      {" 1", 1},                                      // a blank counts as 0
      {"1 ", 0x10},
      {"G", 0x0},   // 'G' - 0x37 = 0x10, low nibble 0
      {"Z", 0x3},   // 'Z' - 0x37 = 0x23
      {"-1", 0xD1},  // '-' is below '9': its low nibble, 0xD
      {"000003", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToInt64(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseHexDump, ReadsTheDumpAfterTheHeaderMark) {
  // The mark is the reply's own first two characters, "RO", found again after the echoed command.
  // The digits of the echo are therefore not taken for data, and the line break inside the dump is
  // skipped.
  const std::string reply = "RO 000003 00000000 18\rRO\r\n00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \r\n0A F0 \r\n>\x9B";
  std::vector<uint8_t> dest(18, 0xEE);
  EXPECT_EQ(ParseHexDump(reply, dest.data(), dest.size()), 18u);
  const std::vector<uint8_t> want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                     0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x0A, 0xF0};
  EXPECT_EQ(dest, want);
}

TEST(ParseHexDump, OddInputs) {
  struct Case {
    const char* name;
    std::string reply;
    size_t count;
    std::vector<uint8_t> want;  // dest starts as 0x55 bytes
  };
  // A pair is read only if a character follows it. The low digit is not masked: 'b' - 0x37 is
  // 0x2B, and with 0x10 from the '1' that makes 0x3B. In the high digit the surplus bits are
  // shifted out of the byte, so "aB" still gives 0xAB.
  const Case cases[] = {
      {"no header mark leaves dest untouched", "RO 1\r\n", 2, {0x55, 0x55}},
      {"mark is the reply's first two characters", "XY junk XY\r\n12 34 \r\n", 2, {0x12, 0x34}},
      {"last pair that ends the text is not parsed", "RO\r\n12 34", 2, {0x12, 0x55}},
      {"one character after the last pair is enough", "RO\r\n12 34>", 2, {0x12, 0x34}},
      {"lower case high digit reads like upper case", "RO\r\naB \r\n", 1, {0xAB}},
      {"lower case low digit gives the unmasked byte", "RO\r\n1b \r\n", 1, {0x3B}},
      {"text stops at the first NUL", std::string("RO\r\n12 \0 34 56 \r\n", 17), 3, {0x12, 0x55, 0x55}},
      {"stops after count bytes", "RO\r\n01 02 03 04 \r\n", 2, {0x01, 0x02}},
      {"reply shorter than two characters", "R", 1, {0x55}},
  };
  for (const auto& c : cases) {
    // The fill value 0x55 makes bytes that the parser did not write visible in the comparison.
    std::vector<uint8_t> dest(c.want.size(), 0x55);
    ParseHexDump(c.reply, dest.data(), c.count);
    EXPECT_EQ(dest, c.want) << c.name;
  }
}

TEST(Hex, PadsToWidthAndKeepsWiderValues) {
  // The width is a minimum: short values get leading zeros, and longer ones are never cut.
  EXPECT_EQ(Hex(0x3, 6), "000003");
  EXPECT_EQ(Hex(0xABCDEF12, 6), "ABCDEF12");
  EXPECT_EQ(Hex(0, 2), "00");
  EXPECT_EQ(Hex(0xFFFFFFFFFFFFFFFFull, 4), "FFFFFFFFFFFFFFFF");
}

}  // namespace
}  // namespace tv
