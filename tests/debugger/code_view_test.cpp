// The code view's rows: the fill around the IP, growth at both ends, save
// and restore, and the walk of the code object's descriptor chain.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "debugger/code_view.h"
#include "debug_script.h"

namespace tv {
namespace {

using test::DebugScript;
using test::ProcessLayout;

// A session of code object 36h at `ip`, X16 mode unless `x32`.
DebugSession sessionAt(uint32_t ip, bool x32 = false, uint32_t code = 0x36) {
  ProcessLayout p;
  p.ip = ip;
  p.x32 = x32;
  p.code = code;
  DebugSession s;
  s.ProcessSelector = code;
  s.Image = DebugScript::Image(p);
  s.ModeByte = x32 ? 0x08 : 0;
  return s;
}

std::vector<uint8_t> descriptor(uint32_t lower, uint32_t upper, uint32_t lowerLimit, uint32_t upperLimit) {
  std::vector<uint8_t> e(16);
  test::PutWord(&e[0], lower);
  test::PutWord(&e[4], upper);
  test::PutWord(&e[8], lowerLimit);
  test::PutWord(&e[12], upperLimit);
  return e;
}

class CodeViewTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(script.channel->done()) << "not every scripted exchange took place"; }
  void expectEntry(uint32_t sel, const std::vector<uint8_t>& e) { script.read("", 0x0B, sel * 32 + 8, e); }
  DebugScript script;
  CodeView view;
};

TEST_F(CodeViewTest, FillListsFromTheAlignedIpUpToTheEndOfTheCode) {
  DebugSession s = sessionAt(0x1234);
  expectEntry(0x36, descriptor(0, 0, 0, 0x94));  // 94h units: 1280h bytes
  script.read("", 0x36, 0x1220, DebugScript::Code(0x1220, 0x60));
  const Outcome filled = view.fill(script.link, s, test::FakeDecode);
  EXPECT_TRUE(filled.done()) << filled.verdict();
  EXPECT_EQ(0x1280u, s.CodeLength);
  ASSERT_EQ(0x30u, view.rows().size());
  EXPECT_EQ(0x1220u, view.rows()[0].offset);
  EXPECT_EQ((CodeRow{0x1220, "A6A1", "OPA6A1"}), view.rows()[0]);
  EXPECT_EQ(0x1234u, view.rows()[static_cast<size_t>(view.selectedRow())].offset);
}

TEST_F(CodeViewTest, BreakpointRowsShowTheReplacedCodeAndColours) {
  DebugSession s = sessionAt(0x124);
  s.Slots[3] = {0x124, 0x0000C3AA, false};  // the code under the breakpoint: AA C3 (a NOP with a comment)
  s.Slots[4] = {0x130, 0x00001234, false};
  s.setInUse(3, true);
  s.setInUse(4, true);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));
  std::vector<uint8_t> code = DebugScript::Code(0x120, 256);
  code[4] = 0xF0;  // the breakpoint instruction in the target's code
  code[5] = 0x2F;
  code[16] = 0xF0;
  code[17] = 0x2F;
  script.read("", 0x36, 0x120, code);
  view.fill(script.link, s, test::FakeDecode);
  EXPECT_EQ((CodeRow{0x124, "C3AA", "NOP"}), view.rows()[2]);
  EXPECT_EQ((CodeRow{0x130, "1234", "OP1234"}), view.rows()[8]);
  // Only the breakpoint's 2 bytes go back in X16 mode: the next instructions are the target's.
  EXPECT_EQ(Hex(code[7], 2) + Hex(code[6], 2), view.rows()[3].code);
  EXPECT_EQ(Hex(code[19], 2) + Hex(code[18], 2), view.rows()[9].code);
  EXPECT_EQ(RowColour::Current, view.colour(2, s));  // the IP wins over the breakpoint
  EXPECT_EQ(RowColour::Breakpoint, view.colour(8, s));
  EXPECT_EQ(RowColour::Window, view.colour(9, s));
}

TEST_F(CodeViewTest, TheProcesssOwnBreakpointShowsAsItStands) {
  DebugSession s = sessionAt(0x124);
  s.Slots[0].Offset = 0x128;
  s.Slots[0].Own = true;
  s.setInUse(0, true);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));
  std::vector<uint8_t> code = DebugScript::Code(0x120, 256);
  code[8] = 0xF0;
  code[9] = 0x2F;
  script.read("", 0x36, 0x120, code);
  view.fill(script.link, s, test::FakeDecode);
  EXPECT_EQ((CodeRow{0x128, "2FF0", "OP2FF0"}), view.rows()[4]);
  EXPECT_EQ(Hex(code[11], 2) + Hex(code[10], 2), view.rows()[5].code);
  EXPECT_EQ(RowColour::Breakpoint, view.colour(4, s));
}

// FakeDecode, but a decoder error at the byte 5Eh.
DecodedInstruction DecodeStoppingAt5E(const uint8_t* b, size_t available, int set) {
  if (available > 0 && b[0] == 0x5E) throw std::runtime_error("no such instruction: 5E");
  return test::FakeDecode(b, available, set);
}

// What a fetch of rows is to come to.
struct Expected {
  Outcome::Kind kind;
  const char* step;
  std::string inReason;
};

void ExpectOutcome(const Outcome& o, const Expected& e) {
  EXPECT_EQ(e.kind, o.kind) << o.verdict();
  EXPECT_EQ(e.step, o.step);
  EXPECT_NE(o.reason.find(e.inReason), std::string::npos) << o.reason;
}

// A fetch of rows: the exchanges it is to meet, the rows the view has after
// it and what it is to come to.
struct RowsCase {
  const char* what;
  std::function<void(DebugScript&)> exchanges;
  size_t rows;
  Expected outcome;
  uint32_t ip = 0x124;  // a fill: around this IP
  bool top = false;     // a growth: above the rows, else below
};

// Every way a fill can fall short: what the view keeps, and what it says.
TEST_F(CodeViewTest, AFillThatFallsShortSaysWhereAndWhy) {
  std::vector<uint8_t> stops = DebugScript::Code(0x120, 256);
  stops[8] = 0x5E;  // the fifth instruction
  auto length = [](DebugScript& d) { d.read("", 0x0B, 0x36 * 32 + 8, descriptor(0, 0, 0, 0x40)); };
  const RowsCase cases[] = {
      {.what = "every read came",
       .exchanges = [&](DebugScript& d) { length(d); d.read("", 0x36, 0x120, DebugScript::Code(0x120, 256)); },
       .rows = 128,
       .outcome = {Outcome::Kind::Done, "", ""}},
      {.what = "the code could not be read",
       .exchanges = [&](DebugScript& d) { length(d); d.readFails("", 0x36, 0x120, 256); },
       .rows = 0,
       .outcome = {Outcome::Kind::Failed, "RO", "the code at 00000120 (256 bytes) could not be read"}},
      {.what = "an IP past the end of the code: nothing is read",
       .exchanges = length,
       .rows = 0,
       .outcome = {Outcome::Kind::Failed, kStepDescriptorChain, "00000900 lies past the end of the code (2048 bytes)"},
       .ip = 0x900},
      {.what = "the descriptor could not be read: no length, nothing more is read",
       .exchanges = [](DebugScript& d) { d.readFails("", 0x0B, 0x36 * 32 + 8, 16); },
       .rows = 0,
       .outcome = {Outcome::Kind::Failed, "RO", "segment 000036 could not be read"}},
      {.what = "a decoder error keeps the rows before it",
       .exchanges = [&](DebugScript& d) { length(d); d.read("", 0x36, 0x120, stops); },
       .rows = 4,
       .outcome = {Outcome::Kind::Failed, kStepDecode, "no such instruction: 5E"}},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.what);
    DebugSession s = sessionAt(c.ip);
    c.exchanges(script);
    const Outcome o = view.fill(script.link, s, DecodeStoppingAt5E);
    EXPECT_EQ(c.rows, view.rows().size());
    ExpectOutcome(o, c.outcome);
    if (c.rows == 0) {
      EXPECT_EQ(-1, view.selectedRow());
    }
  }
}

// Growth that falls short keeps the rows it had (a failed read) or the rows
// decoded before the error, and says so.
TEST_F(CodeViewTest, GrowthThatFallsShortSaysWhereAndWhy) {
  std::vector<uint8_t> stops = DebugScript::Code(0x100, 32);
  stops[4] = 0x5E;  // the third instruction above
  const RowsCase cases[] = {
      {.what = "the bytes above could not be read",
       .exchanges = [](DebugScript& d) { d.readFails("", 0x36, 0x100, 32); },
       .rows = 128,
       .outcome = {Outcome::Kind::Failed, "RO", "the code at 00000100 (32 bytes) could not be read"},
       .top = true},
      {.what = "the bytes below could not be read",
       .exchanges = [](DebugScript& d) { d.readFails("", 0x36, 0x220, 32); },
       .rows = 128,
       .outcome = {Outcome::Kind::Failed, "RO", "the code at 00000220 (32 bytes) could not be read"}},
      {.what = "a decoder error above keeps the rows before it",
       .exchanges = [&stops](DebugScript& d) { d.read("", 0x36, 0x100, stops); },
       .rows = 130,
       .outcome = {Outcome::Kind::Failed, kStepDecode, "no such instruction: 5E"},
       .top = true},
      {.what = "the bytes below came",
       .exchanges = [](DebugScript& d) { d.read("", 0x36, 0x220, DebugScript::Code(0x220, 32)); },
       .rows = 144,
       .outcome = {Outcome::Kind::Done, "", ""}},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.what);
    DebugSession s = sessionAt(c.ip);
    expectEntry(0x36, descriptor(0, 0, 0, 0x40));
    script.read("", 0x36, 0x120, DebugScript::Code(0x120, 256));
    ASSERT_TRUE(view.fill(script.link, s, DecodeStoppingAt5E).done());
    c.exchanges(script);
    const int row = c.top ? 0 : static_cast<int>(view.rows().size()) - 1;
    const Outcome o = view.select(script.link, s, DecodeStoppingAt5E, row);
    EXPECT_EQ(c.rows, view.rows().size());
    ExpectOutcome(o, c.outcome);
    // The selection stays on the row chosen.
    EXPECT_EQ(c.top ? 0x120u : 0x21Eu, view.rows()[static_cast<size_t>(view.selectedRow())].offset);
  }
}

TEST_F(CodeViewTest, GrowsAtTheTopWithScrollTextsAndRestoresTwoBytesInX16) {
  DebugSession s = sessionAt(0x124);
  s.Slots[0] = {0x104, 0x1111C3AA, false};
  s.setInUse(0, true);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));
  script.read("", 0x36, 0x120, DebugScript::Code(0x120, 256));
  view.fill(script.link, s, test::FakeDecode);
  script.read("", 0x36, 0x100, DebugScript::Code(0x100, 32));
  view.select(script.link, s, test::FakeDecode, 0);
  ASSERT_EQ(128u + 16u, view.rows().size());
  EXPECT_EQ(0x100u, view.rows()[0].offset);
  // Only 2 saved bytes go over the code in X16 mode: the next row is the target's.
  EXPECT_EQ((CodeRow{0x104, "C3AA", "NOP|SPARE"}), view.rows()[2]);
  EXPECT_EQ(0x106u, view.rows()[3].offset);
  EXPECT_EQ("OP" + view.rows()[3].code + "|", view.rows()[3].instruction);
  // The selection stays on the instruction it was on.
  EXPECT_EQ(0x120u, view.rows()[static_cast<size_t>(view.selectedRow())].offset);
}

TEST_F(CodeViewTest, RowAtOffsetZeroAndLastRowAtTheEndAddNothing) {
  DebugSession s = sessionAt(0x7F0);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));  // 800h bytes: 10h from 7F0h
  script.read("", 0x36, 0x7E0, DebugScript::Code(0x7E0, 0x20));
  view.fill(script.link, s, test::FakeDecode);
  ASSERT_EQ(16u, view.rows().size());
  view.select(script.link, s, test::FakeDecode, 15);  // reaches 800h: nothing is read
  EXPECT_EQ(16u, view.rows().size());
  DebugSession zero = sessionAt(0x4);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));
  script.read("", 0x36, 0, DebugScript::Code(0, 256));
  view.fill(script.link, zero, test::FakeDecode);
  view.select(script.link, zero, test::FakeDecode, 0);  // offset 0: nothing is read
  EXPECT_EQ(0u, view.rows()[0].offset);
}

TEST_F(CodeViewTest, FullViewGrowingAtTheBottomDropsAsManyRowsFromTheTop) {
  // One-byte instructions, except 44h which is four bytes long.
  const InstructionDecoder decode = [](const uint8_t* b, size_t, int) {
    return DecodedInstruction{b[0] == 0x44 ? "WIDE;X" : "B", b[0] == 0x44 ? 4u : 1u};
  };
  DebugSession s = sessionAt(0);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));
  script.read("", 0x36, 0, std::vector<uint8_t>(256, 0x11));
  view.fill(script.link, s, decode);
  ASSERT_EQ(256u, view.rows().size());
  script.read("", 0x36, 0x100, std::vector<uint8_t>(32, 0x44));
  view.select(script.link, s, decode, 255);
  ASSERT_EQ(256u, view.rows().size());
  EXPECT_EQ(8u, view.rows()[0].offset);
  EXPECT_EQ((CodeRow{0x11C, "44444444", "WIDE|X"}), view.rows().back());
  EXPECT_EQ(0xFFu, view.rows()[static_cast<size_t>(view.selectedRow())].offset);
}

TEST_F(CodeViewTest, ShortViewGrowingAtTheBottomKeepsItsRows) {
  DebugSession s = sessionAt(0x7C4);
  expectEntry(0x36, descriptor(0, 0, 0, 0x40));
  script.read("", 0x36, 0x7C0, DebugScript::Code(0x7C0, 0x40));
  view.fill(script.link, s, test::FakeDecode);
  // Cut the rows short so the last one does not reach the end.
  std::vector<std::string> lines = view.saveRows();
  lines.resize(8);  // up to 7CEh
  view.restoreRows(lines);
  script.read("", 0x36, 0x7D0, DebugScript::Code(0x7D0, 0x20));
  view.select(script.link, s, test::FakeDecode, 7);
  ASSERT_EQ(24u, view.rows().size());
  EXPECT_EQ(0x7C0u, view.rows()[0].offset);
  EXPECT_EQ(0x7EEu, view.rows().back().offset);
}

TEST_F(CodeViewTest, SaveAndRestoreKeepAnInstructionThatHoldsABar) {
  const std::vector<std::string> lines = {"00000100|1234|OP1234", "00000102|C3AA|NOP|SPARE", "00000104|5678|"};
  view.restoreRows(lines);
  ASSERT_EQ(3u, view.rows().size());
  EXPECT_EQ((CodeRow{0x102, "C3AA", "NOP|SPARE"}), view.rows()[1]);
  EXPECT_EQ(lines, view.saveRows());
  EXPECT_TRUE(view.selectOffset(0x104));
  EXPECT_EQ(2, view.selectedRow());
  EXPECT_FALSE(view.selectOffset(0x106));
  EXPECT_EQ(2, view.selectedRow());
}

TEST(DecodeCodeRows, StopsAtLengthZeroAndKeepsRowsOnADecoderError) {
  DebugSession s;
  const std::vector<uint8_t> bytes = {1, 2, 3, 0, 5, 6};
  const InstructionDecoder decode = [](const uint8_t* b, size_t, int) {
    if (b[0] == 5) throw std::runtime_error("Cannot open file \"x.isa\"");
    return DecodedInstruction{"I", b[0] == 0 ? 0u : 1u};
  };
  std::string error;
  EXPECT_EQ(3u, DecodeCodeRows(bytes, 0, s, 4, decode, RowTextStyle::Fill, &error).size());
  // The stop at length 0 says where and why.
  EXPECT_EQ("instruction set 0 gives the instruction at 00000003 (I) no length", error);
  const std::vector<uint8_t> tail = {1, 5, 1};
  EXPECT_EQ(1u, DecodeCodeRows(tail, 0, s, 4, decode, RowTextStyle::Fill, &error).size());
  EXPECT_EQ("Cannot open file \"x.isa\"", error);
  // A length past the bytes held: the code cell shows only what is there.
  const InstructionDecoder longer = [](const uint8_t*, size_t, int) { return DecodedInstruction{"L", 8}; };
  const auto rows = DecodeCodeRows(bytes, 0x10, s, 4, longer, RowTextStyle::Fill);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("060500030201", rows[0].code);
}

TEST(DecodeCodeRows, AWalkThatStopsShortSaysWhyAndOneThatEndsWithTheBytesSaysNothing) {
  // Byte 0 decodes to length 0, with text (the set gives it no length) or
  // without (no file for the set); every other byte is one instruction.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t mode;  // the session's mode byte: its set number is mode >> 3
    bool hasText;
    size_t rows;
    std::string error;
  };
  const Case cases[] = {
      {"no length", {1, 2, 0, 4}, 0x00, true, 2, "instruction set 0 gives the instruction at 00000022 (Z) no length"},
      {"no file", {1, 0, 3}, 0x18, false, 1, "instruction set 3 has no file to decode 00000021 with"},
      {"first row", {0, 1}, 0x00, true, 0, "instruction set 0 gives the instruction at 00000020 (Z) no length"},
      {"to the end", {1, 2, 3}, 0x00, true, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DebugSession s;
    s.ModeByte = c.mode;
    int setSeen = -1;
    const InstructionDecoder decode = [&](const uint8_t* b, size_t, int set) {
      setSeen = set;
      if (b[0] != 0) return DecodedInstruction{"I", 1u};
      return DecodedInstruction{c.hasText ? "Z" : "", 0u};
    };
    std::string error;
    EXPECT_EQ(c.rows, DecodeCodeRows(c.bytes, 0x20, s, 4, decode, RowTextStyle::Fill, &error).size());
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.mode >> 3, setSeen);
  }
}

TEST_F(CodeViewTest, CodeLengthWalksTheSegmentChain) {
  // 22h is the middle segment; 21h the first, 23h the last.
  expectEntry(0x22, descriptor(0x21, 0x23, 0x10, 0x18));
  expectEntry(0x21, descriptor(0, 0x22, 0, 0x10));
  expectEntry(0x22, descriptor(0x21, 0x23, 0x10, 0x18));
  script.read("", 0x0B, 0x23 * 32 + 8, descriptor(0x22, 0, 0x18, 0x30));
  const CodeLengthWalk w = WalkCodeLength(script.link, CpuRoute(), 0x22);
  EXPECT_EQ((0x10u + 0x8u + 0x18u) * 32, w.length);
  EXPECT_TRUE(w.outcome.done()) << w.outcome.verdict();
}

TEST_F(CodeViewTest, CodeLengthWalkEndsOnALoopAndOnAFailedRead) {
  // Each entry read: the selector and its descriptor, or nullopt for a read that fails.
  using Entry = std::pair<uint32_t, std::optional<std::vector<uint8_t>>>;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    uint32_t start;
    uint32_t length;
    Expected outcome;
    int reads;
  };
  const Case cases[] = {
      {"an upper link back to the first segment",
       {{0x21, descriptor(0, 0x22, 0, 0x10)}, {0x22, descriptor(0x21, 0x21, 0x10, 0x18)}},
       0x21, 0x18u * 32, {Outcome::Kind::Partial, kStepDescriptorChain, "comes back to segment 000021"}, 2},
      {"a lower link to itself", {{0x25, descriptor(0x25, 0, 0, 0x10)}}, 0x25, 0, {Outcome::Kind::Failed,
       kStepDescriptorChain, "comes back to segment 000025"}, 1},
      {"a failed read on the way up", {{0x21, descriptor(0, 0x22, 0, 0x10)}, {0x22, std::nullopt}}, 0x21, 0x10u * 32,
       {Outcome::Kind::Partial, "RO", "segment 000022 could not be read"}, 2},
      {"a failed read of the first entry", {{0x21, std::nullopt}}, 0x21, 0, {Outcome::Kind::Failed, "RO",
       "segment 000021 could not be read"}, 1},
      {"a failed read on the way down", {{0x22, descriptor(0x21, 0, 0x10, 0x18)}, {0x21, std::nullopt}}, 0x22, 0,
       {Outcome::Kind::Failed, "RO", "segment 000021 could not be read"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Entry& e : c.entries) {
      if (e.second)
        expectEntry(e.first, *e.second);
      else
        script.readFails("", 0x0B, e.first * 32 + 8, 16);
    }
    const CodeLengthWalk w = WalkCodeLength(script.link, CpuRoute(), c.start);
    EXPECT_EQ(c.length, w.length);
    ExpectOutcome(w.outcome, c.outcome);
    EXPECT_EQ(c.reads, w.reads);
  }
}

}  // namespace
}  // namespace tv
