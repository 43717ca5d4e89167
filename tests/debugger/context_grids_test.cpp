/*
 * Turns raw context image bytes into the text grids a debugger shows and compares them cell by
 * cell: general registers, address pairs and control state. Each test builds an image that is zero
 * except for the bytes it sets, so a cell that differs from its zero form comes from those bytes.
 * Row 0 holds the headers, which puts register n in row n + 1. The X16 and X32 register grids
 * differ in row count and columns, and several offsets are looked up by mode.
 */
#include <gtest/gtest.h>

#include "debugger/context_image.h"
#include "debug_script.h"

namespace tv {
namespace {

using test::PutWord;

// Fills the first four bytes of a register's 8-byte slot and leaves the other four as they were.
// t0 and t1 are a little-endian 16-bit field: 0x34, 0x92 is shown as 9234 under CF[15:0].
void putAfr(ContextImage& image, bool x32, int reg, uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3) {
  uint8_t* p = &image[ctx::Afr(x32) + 8 * static_cast<size_t>(reg)];
  p[0] = t0;
  p[1] = t1;
  p[2] = t2;
  p[3] = t3;
}

TEST(RegisterGrid, ShapesAndHeadersOfBothModes) {
  const ContextImage image{};
  const GridRows x16 = DecodeGprGrid(image, false);
  // Sixteen registers and the header. The ASSERT stops the test before the fixed row indexes below
  // could run past a shorter grid.
  ASSERT_EQ(17u, x16.size());
  for (const auto& row : x16) EXPECT_EQ(13u, row.size());
  EXPECT_EQ((std::vector<std::string>{"Register", "Value", "Size", "AMODE", "LI", "DBF", "NF", "IF", "OF", "SF", "ZF",
                                      "CF", "CF[15:0]"}),
            x16[0]);
  EXPECT_EQ("R15", x16[16][0]);
  const GridRows x32 = DecodeGprGrid(image, true);
  ASSERT_EQ(33u, x32.size());
  for (const auto& row : x32) EXPECT_EQ(10u, row.size());
  EXPECT_EQ((std::vector<std::string>{"Register", "Value", "DF", "NF", "IF", "OF", "SF", "ZF", "CF", "CF[15:0]"}),
            x32[0]);
  EXPECT_EQ("R31", x32[32][0]);
}

TEST(RegisterGrid, ValueIsHighHalfThenLowHalf) {
  for (bool x32 : {false, true}) {
    SCOPED_TRACE(x32);
    ContextImage image{};
    // The halves of one 128-bit register lie in separate arrays with a stride of 8 bytes. Register
    // 5 is used, so a wrong stride or base would miss the bytes set here.
    const size_t low = ctx::RegisterLow + 8 * 5, high = ctx::RegisterHigh(x32) + 8 * 5;
    for (size_t i = 0; i < 8; ++i) image[low + i] = 0xFF;
    image[high] = 0x01;
    EXPECT_EQ("0000000000000001FFFFFFFFFFFFFFFF", DecodeGprGrid(image, x32)[6][1]);
  }
}

TEST(RegisterGrid, AfrFieldsInX16Mode) {
  struct Case {
    uint8_t t0, t1, t2, t3;
    std::vector<std::string> cells;  // columns 2..12
  };
  // Size takes the top two bits of t2 with bit 0 of t3 above them: 0xC0 with 0x00 gives 3, QWord,
  // while 0xC0 with 0x01 gives 7, No data. Bits 1 to 3 of t3 choose AMODE, and its high nibble is
  // LI, so 0xFE yields [AR+R]-os and 15. The low six bits of t2 run from DBF (bit 5) down to ZF
  // (bit 0), as 0x21 shows by setting just those two.
  const Case cases[] = {
      {0x00, 0x00, 0xC0, 0x01, {"No data", "[AR]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x40, 0x00, {"Word", "[AR]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x80, 0x00, {"DWord", "[AR]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0xC0, 0x00, {"QWord", "[AR]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x80, 0x01, {"OWord", "[AR]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x34, 0x92, 0x3F, 0xFE, {"Byte", "[AR+R]-os", "15", "1", "1", "1", "1", "1", "1", "1", "9234"}},
      {0x00, 0x00, 0x21, 0x08, {"Byte", "[AR]+os", "0", "1", "0", "0", "0", "0", "1", "0", "0000"}},
      {0x00, 0x00, 0x00, 0x02, {"Byte", "[AR]+R", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x00, 0x04, {"Byte", "[R]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x00, 0x06, {"Byte", "[AR+R]", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x00, 0x0A, {"Byte", "[AR]-os", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
      {0x00, 0x00, 0x00, 0x0C, {"Byte", "[AR+R]+os", "0", "0", "0", "0", "0", "0", "0", "0", "0000"}},
  };
  for (const Case& c : cases) {
    ContextImage image{};
    putAfr(image, false, 3, c.t0, c.t1, c.t2, c.t3);
    const auto row = DecodeGprGrid(image, false)[4];
    EXPECT_EQ("R3", row[0]);
    EXPECT_EQ(c.cells, std::vector<std::string>(row.begin() + 2, row.end()));
  }
}

TEST(RegisterGrid, FlagsInX32Mode) {
  ContextImage image{};
  // The alternating bits of 0x2A give DF, IF and SF as 1 and NF, OF and ZF as 0, so swapped
  // neighbours would show. The 0xFF in t3 must not reach any cell, as X32 has no Size, AMODE or LI
  // column.
  putAfr(image, true, 31, 0xCD, 0x8B, 0x2A, 0xFF);
  const auto row = DecodeGprGrid(image, true)[32];
  EXPECT_EQ((std::vector<std::string>{"1", "0", "1", "0", "1", "0", "1", "8BCD"}),
            std::vector<std::string>(row.begin() + 2, row.end()));
}

TEST(AddressGrid, PairsAndTheCurrentStackPointer) {
  for (bool x32 : {false, true}) {
    SCOPED_TRACE(x32);
    ContextImage image{};
    image[ctx::Enables] = 0x0C;  // CPL 3
    for (size_t k = 0; k < 8; ++k) {
      uint8_t* pair = &image[ctx::AddressPairs(x32) + 16 * k];
      // The offset is five bytes, lowest first: pair 6 stores 60 61 62 63 64 and is shown as
      // 6463626160. The distinct bytes reveal a wrong order or a neighbouring pair.
      for (size_t i = 0; i < 5; ++i) pair[i] = static_cast<uint8_t>(0x10 * k + i);
      PutWord(pair + 8, 0xA0000000u + static_cast<uint32_t>(k));
    }
    // Stack pointers are 16 bytes apart by privilege level, so level 3 starts at 48. Byte 4 of its
    // offset is the highest of the five, hence 7F00000000.
    PutWord(&image[ctx::StackSelector + 48], 0x00000055);
    image[ctx::StackOffset + 48 + 4] = 0x7F;
    const GridRows g = DecodeAdrGrid(image, x32);
    ASSERT_EQ(9u, g.size());
    EXPECT_EQ((std::vector<std::string>{"Address pair", "Selector", "Offset"}), g[0]);
    EXPECT_EQ((std::vector<std::string>{"MAR0 (ADR1:ADR0)", "A0000000", "0403020100"}), g[1]);
    EXPECT_EQ((std::vector<std::string>{"MAR6 (ADR13:ADR12)", "A0000006", "6463626160"}), g[7]);
    // Pair 7 is not shown; the stack pointer of CPL 3 is.
    EXPECT_EQ((std::vector<std::string>{"MAR7 (ADR15:ADR14)", "00000055", "7F00000000"}), g[8]);
  }
}

TEST(CsrGrid, StatesEnablesCplAndTaskId) {
  struct Case {
    uint8_t enables, state;
    std::vector<std::string> row;
  };
  // Bits 7 to 4 of the enables byte are messages, process switching, interrupts and system errors,
  // and bits 3 and 2 are the CPL. 0xA4 is 1010 01 00: enabled, disabled, enabled, disabled, CPL 1.
  // A state without a name, such as 0x06, leaves its cell empty while the rest of the row is still
  // decoded.
  const Case cases[] = {
      {0xA4, 0x00, {"Main code", "Enabled", "Disabled", "Enabled", "Disabled", "1", "BEEF"}},
      {0x5C, 0x09, {"Sleep state", "Disabled", "Enabled", "Disabled", "Enabled", "3", "BEEF"}},
      {0x00, 0x02, {"Error proc.", "Disabled", "Disabled", "Disabled", "Disabled", "0", "BEEF"}},
      {0x00, 0x03, {"Interrupt", "Disabled", "Disabled", "Disabled", "Disabled", "0", "BEEF"}},
      {0x00, 0x04, {"Sys. message", "Disabled", "Disabled", "Disabled", "Disabled", "0", "BEEF"}},
      {0x00, 0x05, {"Reg. message", "Disabled", "Disabled", "Disabled", "Disabled", "0", "BEEF"}},
      {0x00, 0x06, {"", "Disabled", "Disabled", "Disabled", "Disabled", "0", "BEEF"}},
      {0x00, 0xFF, {"", "Disabled", "Disabled", "Disabled", "Disabled", "0", "BEEF"}},
  };
  for (const Case& c : cases) {
    ContextImage image{};
    image[0] = 0xEF;
    image[1] = 0xBE;
    image[ctx::Enables] = c.enables;
    image[ctx::StateMode] = c.state;
    const GridRows g = DecodeCsrGrid(image);
    ASSERT_EQ(2u, g.size());
    EXPECT_EQ((std::vector<std::string>{"Process state", "Messages", "Proc. switching", "Interrupts", "Sys. errors",
                                        "CPL", "Task ID"}),
              g[0]);
    EXPECT_EQ(c.row, g[1]);
  }
}

TEST(ContextImageFields, ShortImageReadsZerosPastItsEnd) {
  const uint8_t bytes[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56};
  // The instruction pointer starts at byte 8, so the array ends after its two lowest bytes.
  EXPECT_EQ(0x5678u, ImageIp(bytes));
  const GridRows g = DecodeGprGrid(std::span<const uint8_t>(bytes, 10), true);
  EXPECT_EQ(std::string(32, '0'), g[1][1]);
}

}  // namespace
}  // namespace tv
