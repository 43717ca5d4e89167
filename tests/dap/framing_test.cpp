// The adapter's framing and its small codecs: Content-Length frames however
// the bytes are cut, memory references, base64.
#include <gtest/gtest.h>

#include "dap/adapter.h"
#include "dap/framing.h"

namespace tv::dap {
namespace {

TEST(DapFraming, BodiesComeWholeHoweverTheBytesAreCut) {
  const std::string a = R"({"seq":1,"type":"request","command":"initialize"})";
  // The raw string keeps the backslashes, so this body holds the escaped text of two line breaks
  // and no real blank line.
  const std::string b = R"({"seq":2,"type":"request","command":"threads","arguments":{"x":"\r\n\r\n"}})";
  // The extra line lands in front of the second frame's own header, so the reader has to find the
  // length in a block of two fields.
  const std::string stream = Frame(a) + "Content-Type: application/json\r\n" + Frame(b);
  // A cut of 1 feeds single bytes; the last cut feeds the whole stream at once.
  for (size_t cut = 1; cut <= stream.size(); ++cut) {
    FrameReader reader;
    std::vector<std::string> bodies;
    for (size_t at = 0; at < stream.size(); at += cut) {
      // substr shortens the last piece. The reader is drained after each feed because one piece
      // can complete both frames.
      reader.feed(std::string_view(stream).substr(at, cut));
      while (auto body = reader.next()) bodies.push_back(*body);
    }
    ASSERT_EQ((std::vector<std::string>{a, b}), bodies) << "pieces of " << cut;
    EXPECT_EQ(0u, reader.buffered());
    EXPECT_EQ("", reader.error());
  }
}

TEST(DapFraming, HeaderBlocksWithoutAUsableLengthAreErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    bool body;
  };
  // The digits must fill the value: 2x is refused, not read as 2.
  const std::vector<Case> cases = {
      {"lower-case name, blanks", "content-length:  2 \r\n\r\n{}", true},
      {"no length", "Content-Type: x\r\n\r\n{}", false},
      {"not a number", "Content-Length: 2x\r\n\r\n{}", false},
      {"negative", "Content-Length: -2\r\n\r\n{}", false},
      {"too long", "Content-Length: 99999999999\r\n\r\n{}", false},
  };
  for (const Case& c : cases) {
    FrameReader reader;
    reader.feed(c.bytes);
    const auto body = reader.next();
    EXPECT_EQ(c.body, body.has_value()) << c.name;
    // An error is set exactly when no body came, which tells a refused header from one still
    // waiting for bytes.
    EXPECT_EQ(c.body, reader.error().empty()) << c.name << ": " << reader.error();
    if (body) {
      EXPECT_EQ("{}", *body) << c.name;
    }
  }
}

TEST(DapFraming, MemoryReferencesNameTheObjectAndTheOffset) {
  struct Case {
    std::string text;
    std::optional<ObjectAddress> expected;
  };
  // The low eight digits are the offset and those above them the selector, so C4 alone means
  // selector 0. Seventeen digits no longer fit 64 bits.
  const std::vector<Case> cases = {
      {"0x0200003C000000C4", ObjectAddress{0x0200003C, 0xC4}},
      {"0X0000004b00000010", ObjectAddress{0x4B, 0x10}},
      {"C4", ObjectAddress{0, 0xC4}},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"0xG1", std::nullopt},
      {"-4", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ParseMemoryReference(c.text);
    ASSERT_EQ(c.expected.has_value(), got.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(c.expected->fullSelector, got->fullSelector) << c.text;
      EXPECT_EQ(c.expected->offset, got->offset) << c.text;
    }
  }
  // This offset has its top bit set, which must not spill into the selector.
  const auto back = ParseMemoryReference(MemoryReference(0x01ABCDEF, 0xFEDCBA98));
  ASSERT_TRUE(back);
  EXPECT_EQ(0x01ABCDEFu, back->fullSelector);
  EXPECT_EQ(0xFEDCBA98u, back->offset);
}

TEST(DapFraming, Base64RoundTripsAndRefusesWhatIsNotBase64) {
  // Lengths 0 to 4 cover both paddings and none. CC 00 FF splits into 51, 0, 3 and 63, which
  // reaches the last character of the alphabet.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> known = {
      {{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
      {{0xCC, 0x00, 0xFF}, "zAD/"}};
  for (const auto& [bytes, text] : known) {
    EXPECT_EQ(text, Base64Encode(bytes.data(), bytes.size())) << text;
    // No known entry is the single byte EE, so a refused text fails the comparison, even where the
    // expected bytes are empty.
    EXPECT_EQ(bytes, Base64Decode(text).value_or(std::vector<uint8_t>{0xEE})) << text;
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_EQ(all, Base64Decode(Base64Encode(all.data(), all.size())));
  for (const char* bad : {"Z", "Zg===", "Z@==", "Zm9v\n"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace tv::dap
