/*
 * Tests the decoding of a raw system register block into header and body lines, and the view that
 * reads the block from a target. The decoder tests fill a zeroed block byte by byte and compare
 * lines by index, so they depend on the fixed layout of 57 lines that the zero block test spells
 * out. The view tests then check which pieces are read, that decoding them matches decoding the
 * simulated CPU's full registers, and that a failed read yields no lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysviews/system_registers.h"
#include "sysviews_test_util.h"

namespace tv {
namespace {

// The micro sign as two UTF-8 bytes, then "s". The hex escape ends there because "s" is not a hex
// digit.
const std::string kMicro = "\xC2\xB5s";

// Puts style and text into one string, so a single comparison covers the order, the style and the
// text of all lines.
std::string dump(const ViewLines& lines) {
  std::string s;
  for (const auto& l : lines) s += std::string(l.style == LineStyle::Header ? "H " : "B ") + l.text + "\n";
  return s;
}

// Stores the low n bytes of value, lowest byte first: 0x123456 at 20 with n = 3 gives 56, 34, 12
// at bytes 20 to 22. There is no bounds check, so at + n must stay within the block, and n must
// not exceed 8 or the shift becomes undefined.
void put(SystemRegisterBlock& b, size_t at, uint64_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(DecodeSystemRegisters, ZeroBlockGivesEveryLineInOrder) {
  // Zero does not read as "off" everywhere: memory allocation is enabled, the state is main code
  // processing, and lane width code 0 means 8. Each register section, the last one included, ends
  // with an empty body line. Adding or removing a line here shifts the fixed indices used by the
  // tests below.
  const std::vector<std::pair<char, std::string>> expect = {
      {'H', "DTR, offset 00h"},
      {'B', "DT Base: 0000000000\t\tDT Limit: 0"},
      {'B', ""},
      {'H', "MPCR, offset 08h"},
      {'B', "CPU Number: 00"},
      {'B', "Stream engine: Stopped"},
      {'B', "Frame Processing Unit: Stopped"},
      {'B', "Context controller: Busy/Stopped"},
      {'B', "Memory allocation: Enabled"},
      {'B', "Context controller: Disabled"},
      {'B', "North direction lanes: 0\tNorth direction lane width: 8"},
      {'B', "North direction errors: none   North link established: No   North direction: Disabled"},
      {'B', "East direction lanes: 0\tEast direction lane width: 8"},
      {'B', "East direction errors: none   East link established: No   East direction: Disabled"},
      {'B', "South direction lanes: 0\tSouth direction lane width: 8"},
      {'B', "South direction errors: none   South link established: No   South direction: Disabled"},
      {'B', "West direction lanes: 0\tWest direction lane width: 8"},
      {'B', "West direction errors: none   West link established: No   West direction: Disabled"},
      {'B', ""},
      {'H', "CSR, offset 10h"},
      {'B', "Current state: Main code processing"},
      {'B', "Message processing: Disabled   Process switching: Disabled   Interrupts: Disabled   System errors "
            "processing: Disabled"},
      {'B', "CPL: 0   Task ID: 0000"},
      {'B', ""},
      {'H', "CPSR, offset 14h"},
      {'B', "Current PSO Selector: 000000"},
      {'B', ""},
      {'H', "PLR, offset 18h"},
      {'B', "Process table selector: 000000   Table pointer: 0   Table length: 0   Process switching: Disabled"},
      {'B', ""},
      {'H', "TFMR, offset 20h"},
      {'B', "Total free memory: 0 bytes."},
      {'B', ""},
      {'H', "CFMR, offset 28h"},
      {'B', "Cached free memory: 0 bytes."},
      {'B', ""},
      {'H', "INTCR, offset 30h"},
      {'B', "Interrupt table selector: 000000   Interrupt table length: 0   Interrupt service: Disabled"},
      {'B', ""},
      {'H', "PTR, offset 40h"},
      {'B', "Timer base value: 0   Timer current value: 0"},
      {'B', ""},
      {'H', "AVCNTR, offset 60h"},
      {'B', "Instructions, average counter: 0"},
      {'B', ""},
      {'H', "MINCNTR, offset 68h"},
      {'B', "Instructions, minimum counter: 0"},
      {'B', ""},
      {'H', "MAXCNTR, offset 6Ch"},
      {'B', "Instructions, maximum counter: 0"},
      {'B', ""},
      {'H', "PMCSR & PMPSR, offset 70h"},
      {'B', "PM Code selector: 000000   PM Process selector: 000000"},
      {'B', ""},
      {'H', "PMCR, offset 78h"},
      {'B', "PM measure interval: 0" + kMicro + "   PM monitoring state: Main code processing   PM process switching: "
            "excluded"},
      {'B', ""},
  };
  ViewLines want;
  // The table puts the style letter first for reading, while a view line takes the text first.
  for (const auto& [style, text] : expect) want.push_back({text, style == 'H' ? LineStyle::Header : LineStyle::Body});
  EXPECT_EQ(dump(DecodeSystemRegisters(SystemRegisterBlock{})), dump(want));
}

// Every field in its own place: a block whose fields all differ.
TEST(DecodeSystemRegisters, FieldsComeFromTheirBytes) {
  SystemRegisterBlock b{};
  // The base counts units of 32 bytes: 0x100 * 32 = 0x2000. The free memory fields below use the
  // same unit, so 1000 becomes 32000 bytes and 3 becomes 96.
  put(b, 0, 0x100, 5);       // DTR base: byte address 2000h
  put(b, 5, 10, 3);          // limit
  b[8] = 0x2A;               // CPU number
  // The allocation flag works the other way round from the running and ready flags: set means
  // disabled.
  b[11] = 0x45;              // stream engine, context controller ready, allocation disabled
  // The four direction bytes share one layout: lanes in bits 0 to 2, width code in bits 3 and 4,
  // then errors, established and enabled in bits 5, 6 and 7. The width is 8 shifted left by the
  // code. North is 0x8C: lanes 4, code 1, so width 16, and enabled. East's code 3 gives 64.
  b[12] = 0x0C | 0x80;       // North: 4 lanes, width code 1, direction enabled
  b[13] = 0x1B | 0x40;       // East: 3 lanes, width code 3, established
  b[14] = 0x20;              // South: errors
  b[15] = 0xE1 | 0x08;       // West: 1 lane, width code 1, errors, established, enabled
  put(b, 16, 0xBEEF, 2);     // Task ID
  // CPL starts at bit 2, so 0x08 reads as 2.
  b[18] = 0x08 | 0x80 | 0x20;  // CPL 2, messages and interrupts enabled
  b[19] = 0xF9;              // state 1 (only bits 0..2 count)
  put(b, 20, 0x123456, 3);   // CPSR
  // The process table register spans bytes 24 to 31: a three-byte selector, a flag byte whose top
  // bit enables process switching, then a two-byte pointer and a two-byte length.
  put(b, 24, 0x00000A, 3);
  b[27] = 0x80;
  put(b, 28, 513, 2);
  put(b, 30, 32, 2);
  put(b, 32, 1000, 5);       // TFMR: 32000 bytes
  put(b, 40, 3, 5);          // CFMR: 96 bytes
  put(b, 48, 0x09, 3);
  // All the other bits are set to prove that they do not count as the enable flag.
  b[51] = 0x7F;              // service disabled (bit 7 clear)
  put(b, 52, 64, 2);
  put(b, 64, 1000, 2);
  put(b, 66, 437, 2);
  put(b, 96, 0xFFFFFF, 3);
  put(b, 104, 812, 3);
  put(b, 108, 20480, 3);
  put(b, 112, 0xABCDEF, 3);
  put(b, 116, 0x000042, 3);
  // The interval is in hundredths of a microsecond, so 1250 gives 12.5. The state sits in bits 28
  // to 30, and bit 31, clear here, would mean that process switching is included.
  put(b, 120, 0x50000000u | 1250u, 4);  // state 5, 12.5 µs, excluded

  const ViewLines lines = DecodeSystemRegisters(b);
  // Must be fatal, because the cases below index into the lines without a check.
  ASSERT_EQ(lines.size(), 57u);
  struct Case {
    size_t line;
    std::string text;
  };
  // Indices count from 0, while the failure message adds 1 to give the line's position in the
  // output.
  const Case cases[] = {
      {1, "DT Base: 0000002000\t\tDT Limit: 10"},
      {4, "CPU Number: 2A"},
      {5, "Stream engine: Running"},
      {6, "Frame Processing Unit: Stopped"},
      {7, "Context controller: Ready"},
      {8, "Memory allocation: Disabled"},
      {9, "Context controller: Disabled"},
      {10, "North direction lanes: 4\tNorth direction lane width: 16"},
      {11, "North direction errors: none   North link established: No   North direction: Enabled"},
      {12, "East direction lanes: 3\tEast direction lane width: 64"},
      {13, "East direction errors: none   East link established: Yes   East direction: Disabled"},
      {15, "South direction errors: Detected   South link established: No   South direction: Disabled"},
      {16, "West direction lanes: 1\tWest direction lane width: 16"},
      {17, "West direction errors: Detected   West link established: Yes   West direction: Enabled"},
      {20, "Current state: Sleep state"},
      {21, "Message processing: Enabled   Process switching: Disabled   Interrupts: Enabled   System errors "
           "processing: Disabled"},
      {22, "CPL: 2   Task ID: BEEF"},
      {25, "Current PSO Selector: 123456"},
      {28, "Process table selector: 00000A   Table pointer: 513   Table length: 32   Process switching: Enabled"},
      {31, "Total free memory: 32000 bytes."},
      {34, "Cached free memory: 96 bytes."},
      {37, "Interrupt table selector: 000009   Interrupt table length: 64   Interrupt service: Disabled"},
      {40, "Timer base value: 1000   Timer current value: 437"},
      {43, "Instructions, average counter: 16777215"},
      {46, "Instructions, minimum counter: 812"},
      {49, "Instructions, maximum counter: 20480"},
      {52, "PM Code selector: ABCDEF   PM Process selector: 000042"},
      {55, "PM measure interval: 12.5" + kMicro +
               "   PM monitoring state: Regular message processing   PM process switching: excluded"},
  };
  for (const Case& c : cases) EXPECT_EQ(lines[c.line].text, c.text) << "line " << c.line + 1;
}

TEST(DecodeSystemRegisters, WideFieldsKeepAllTheirDigits) {
  SystemRegisterBlock b{};
  // Five bytes of FF times 32 is 2^45 - 32, or 35184372088800, which does not fit 32-bit
  // arithmetic. In hex that takes 12 digits, so the 10 digits seen for a zero base are a minimum
  // width, not a limit.
  put(b, 0, 0xFFFFFFFFFFull, 5);
  put(b, 32, 0xFFFFFFFFFFull, 5);
  put(b, 40, 0xFFFFFFFFFFull, 5);
  const ViewLines lines = DecodeSystemRegisters(b);
  EXPECT_EQ(lines[1].text, "DT Base: 1FFFFFFFFFE0\t\tDT Limit: 0");
  EXPECT_EQ(lines[31].text, "Total free memory: 35184372088800 bytes.");
  EXPECT_EQ(lines[34].text, "Cached free memory: 35184372088800 bytes.");
}

TEST(DecodeSystemRegisters, StateNamesAndPmcrBits) {
  struct Case {
    uint8_t csrState;
    uint32_t pmcr;
    std::string stateLine;
    std::string pmcrLine;
  };
  const std::string undefinedBoth = "Current state: Undefined";
  // Both registers use the same state names, and codes 6 and 7 are undefined in each. 0x80000000
  // sets the top bit alone, so the state stays 0 and only the switching text changes. 0x1FFFF is
  // the largest interval: 131071 hundredths are 1310.71, shown with five digits as 1310.7.
  const Case cases[] = {
      {6, 0x60000000u, undefinedBoth,
       "PM measure interval: 0" + kMicro + "   PM monitoring state: Undefined   PM process switching: excluded"},
      {7, 0x70000000u, undefinedBoth,
       "PM measure interval: 0" + kMicro + "   PM monitoring state: Undefined   PM process switching: excluded"},
      {2, 0x80000000u, "Current state: Exception processing",
       "PM measure interval: 0" + kMicro + "   PM monitoring state: Main code processing   PM process switching: included"},
      {3, 0x30000000u, "Current state: Interrupt processing",
       "PM measure interval: 0" + kMicro + "   PM monitoring state: Interrupt processing   PM process switching: excluded"},
      {4, 0x0001FFFFu, "Current state: System message processing",
       "PM measure interval: 1310.7" + kMicro +
           "   PM monitoring state: Main code processing   PM process switching: excluded"},
      // Bits 17..27 do not belong to the interval.
      {5, 0x0FFFFFFFu, "Current state: Regular message processing",
       "PM measure interval: 1310.7" + kMicro +
           "   PM monitoring state: Main code processing   PM process switching: excluded"},
  };
  for (const Case& c : cases) {
    SystemRegisterBlock b{};
    b[19] = c.csrState;
    put(b, 120, c.pmcr, 4);
    const ViewLines lines = DecodeSystemRegisters(b);
    EXPECT_EQ(lines[20].text, c.stateLine) << c.pmcr;
    EXPECT_EQ(lines[55].text, c.pmcrLine) << c.pmcr;
  }
}

TEST(DecodeSystemRegisters, BytesOutsideTheFieldsAreNotRead) {
  SystemRegisterBlock noisy{};
  // A sample of the gaps between fields. Several are the byte right above a three-byte field, such
  // as 23 or 99, so reading four bytes there would change the output. Others are the bytes above
  // the five-byte memory sizes.
  for (size_t i : {9u, 10u, 23u, 37u, 38u, 39u, 45u, 46u, 47u, 54u, 55u, 56u, 60u, 63u, 68u, 80u, 95u, 99u, 103u,
                   107u, 111u, 115u, 119u, 124u, 127u})
    noisy[i] = 0xFF;
  EXPECT_EQ(dump(DecodeSystemRegisters(noisy)), dump(DecodeSystemRegisters(SystemRegisterBlock{})));
}

TEST(FormatMeasureInterval, GeneralFormatWithFiveSignificantDigits) {
  struct Case {
    uint32_t pmcr;
    std::string separator;
    std::string text;
  };
  // The value is divided by 100, rounded to five significant digits and stripped of trailing
  // zeros: 129999 is 1299.99, which rounds to 1300.0 and prints as 1300. 100005 is 1000.05 and
  // must round up to 1000.1. The nearest double lies just below 1000.05, so printing that double
  // with five digits would give 1000. The last case has bits set above bit 16, which must be
  // masked off to leave 7.
  const Case cases[] = {
      {0, ".", "0"},           {1250, ".", "12.5"},      {0x1FFFF, ".", "1310.7"}, {5, ".", "0.05"},
      {50, ".", "0.5"},        {100, ".", "1"},          {1234, ".", "12.34"},     {99999, ".", "999.99"},
      {100000, ".", "1000"},   {100004, ".", "1000"},    {100005, ".", "1000.1"},  {100049, ".", "1000.5"},
      {131070, ".", "1310.7"}, {129999, ".", "1300"},    {1250, ",", "12,5"},      {0x1FFFF, ",", "1310,7"},
      {0xFFFE0000u | 7, ".", "0.07"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMeasureInterval(c.pmcr, c.separator), c.text) << c.pmcr;
}

TEST(DecodeSystemRegisters, LocaleSeparatorReachesTheIntervalOnly) {
  SystemRegisterBlock b{};
  put(b, 120, 1250, 4);
  put(b, 32, 1000, 5);
  const ViewLines lines = DecodeSystemRegisters(b, ",");
  // 27 counts bytes: 21 for the label, 4 for "12,5" and 2 for the micro sign.
  EXPECT_EQ(lines[55].text.substr(0, 27), "PM measure interval: 12,5\xC2\xB5");
  EXPECT_EQ(lines[31].text, "Total free memory: 32000 bytes.");
}

// ----- the view -----

TEST(SystemRegistersView, ReadsThreePiecesAndDecodesThem) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute());
  TextViewResult r = SystemRegistersView(s, 3, ".");
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Done);
  // The pieces cover bytes 0 to 55, 64 to 67 and 96 to 127. The gaps between them hold no decoded
  // field.
  EXPECT_EQ(sim.lines(), (std::vector<std::string>{"RO 000003 00000000 56\r", "RO 000003 00000040 4\r",
                                                    "RO 000003 00000060 32\r"}));
  const auto regs = sim.target->world().cpu(1)->systemRegisters();
  SystemRegisterBlock block{};
  std::copy(regs.begin(), regs.end(), block.begin());
  // The full register copy may differ from what was read in the gap bytes, but the decoder ignores
  // those, so the two outputs must agree.
  EXPECT_EQ(dump(r.lines), dump(DecodeSystemRegisters(block)));
  EXPECT_TRUE(sim.link.LinkIdle());
}

TEST(SystemRegistersView, RoutedToAnotherCpu) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute::Routed(0x05));
  TextViewResult r = SystemRegistersView(s, 3, ".");
  ASSERT_EQ(r.lines.size(), 57u);
  EXPECT_EQ(r.lines[4].text, "CPU Number: 05");
  // Checks every received command, so a single read sent without the route would be noticed.
  for (const auto& rec : sim.target->received()) EXPECT_EQ(rec.cpu, 5) << rec.text;
}

TEST(SystemRegistersView, AFailedReadStopsTheViewEmpty) {
  // A fresh link and target on each pass start the count of reads from zero, so that the fault
  // hits the first, second or third read in turn.
  for (size_t failing = 0; failing < 3; ++failing) {
    test::SimLink sim;
    int receiverRuns = 0;
    ViewSession s(sim.link, CpuRoute());
    s.receiver = [&] { ++receiverRuns; };
    // Let `failing` reads through, then drop one.
    sim::Fault drop;
    drop.kind = sim::FaultKind::Drop;
    drop.word = "RO";
    sim.target->setRecurringFault(drop, static_cast<unsigned>(failing + 1));
    TextViewResult r = SystemRegistersView(s, 3, ".");
    EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed) << failing;
    EXPECT_TRUE(r.lines.empty()) << failing;
    // The dropped command still counts as received. With failing = 1 the first read is answered
    // and the second is lost, which makes two; a third would mean that the view carried on.
    EXPECT_EQ(sim.linesStartingWith("RO").size(), failing + 1) << "no read after the failed one";
    // The session's receiver runs exactly once, whichever of the three reads was lost.
    EXPECT_EQ(receiverRuns, 1);
    EXPECT_TRUE(sim.link.LinkIdle());
  }
}

}  // namespace
}  // namespace tv
