#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/memory_view.h"
#include "link/link.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"

namespace tv {
namespace {

// An object in memory; counts what the view asks for and can fail on demand.
class FakeSource : public MemorySource {
 public:
  explicit FakeSource(size_t length) : bytes(length) {
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  int32_t length(uint32_t) override {
    ++lengthCalls;
    return failLength ? 0 : static_cast<int32_t>(bytes.size());
  }
  bool readRange(uint32_t, uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override {
    reads.push_back({offset, count});
    EXPECT_TRUE(busy) << "a read outside begin/end";
    if (failReads || uint64_t{offset} + count > bytes.size()) return false;
    out.assign(bytes.begin() + offset, bytes.begin() + offset + count);
    return true;
  }
  void begin() override { busy = true; }
  void end() override { busy = false; }

  struct Read {
    uint32_t offset, count;
    bool operator==(const Read&) const = default;
  };
  std::vector<uint8_t> bytes;
  std::vector<Read> reads;
  int lengthCalls = 0;
  bool failLength = false;
  bool failReads = false;
  bool busy = false;
};

// Every character 7 pixels wide, rows 10 pixels high: in "Byte" mode a data
// column is 20 wide and the header column 62; a width of 370 gives 16 columns.
GridMetrics Metrics(int width, int dataRows) {
  GridMetrics m;
  m.width = width;
  m.height = (dataRows + 1) * 10 + 5;
  m.rowHeight = 10;
  m.textWidth = [](std::string_view t) { return static_cast<int>(7 * t.size()); };
  return m;
}

std::vector<std::string> RowHeaders(const MemoryView& v) {
  std::vector<std::string> h;
  for (int r = 1; r < v.rowCount(); ++r) h.push_back(v.cell(r, 0));
  return h;
}

TEST(MemoryLayout, ColumnsAreThePowerOfTwoThatFits) {
  struct Case {
    RadixMode mode;
    int width;
    int columns;
    int dataWidth;
  };
  // a = width - 56 + 6; n = a / w; C = largest power of two <= n.
  const Case cases[] = {
      {RadixMode::Byte, 370, 16, 20},  // a = 320: n = 16
      {RadixMode::Byte, 369, 8, 20},   // a = 319: n = 15
      {RadixMode::Byte, 70, 1, 20},    // n = 1
      {RadixMode::Byte, 10, 1, 20},    // no room at all: still one column
      {RadixMode::DWord, 370, 4, 62},  // w = 62: n = 5
      {RadixMode::OWord, 370, 1, 230},
      {RadixMode::Float64, 1000, 4, 188},
  };
  for (const Case& c : cases) {
    MemoryLayout l = ComputeMemoryLayout(c.mode, Metrics(c.width, 10));
    EXPECT_EQ(l.columns, c.columns) << InfoOf(c.mode).menuText << " " << c.width;
    EXPECT_EQ(l.dataWidth, c.dataWidth);
    EXPECT_EQ(l.headerWidth, 62);
    EXPECT_EQ(l.visibleRows, 11);
  }
}

TEST(MemoryView, SmallObjectFillsSevenRowsWithOneLengthAndOneRead) {
  FakeSource src(100);
  MemoryView v;
  v.enter(0x2A);
  EXPECT_TRUE(v.needsRebuild());
  EXPECT_EQ(v.rowCount(), 1);
  EXPECT_EQ(v.columnCount(), 1);
  v.ensureBuilt(src, Metrics(370, 10));
  EXPECT_EQ(v.columnCount(), 17);
  EXPECT_EQ(v.rowCount(), 8);
  EXPECT_EQ(RowHeaders(v), (std::vector<std::string>{"00000000", "00000010", "00000020", "00000030", "00000040",
                                                      "00000050", "00000060"}));
  EXPECT_EQ(v.cell(0, 0), "00002A");
  EXPECT_EQ(v.cell(0, 1), "00");
  EXPECT_EQ(v.cell(0, 16), "0F");
  // The last row: 4 bytes, then 12 empty cells.
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(v.cell(7, c), Hex(src.bytes[96 + c - 1], 2));
  for (int c = 5; c <= 16; ++c) EXPECT_EQ(v.cell(7, c), "") << c;
  EXPECT_EQ(v.cell(3, 5), Hex(src.bytes[0x24], 2));
  EXPECT_EQ(src.lengthCalls, 1);
  EXPECT_EQ(src.reads, (std::vector<FakeSource::Read>{{0, 100}}));
  EXPECT_FALSE(src.busy);
}

TEST(MemoryView, HeadersFollowTheElementSize) {
  FakeSource src(256);
  MemoryView v;
  v.radix = RadixMode::Word;
  v.enter(0x123456);
  v.ensureBuilt(src, Metrics(370, 4));  // w = 34: 8 columns of words
  ASSERT_EQ(v.columnCount(), 9);
  EXPECT_EQ(v.cell(0, 0), "123456");
  EXPECT_EQ(v.cell(0, 2), "02");
  EXPECT_EQ(v.cell(0, 8), "0E");
  EXPECT_EQ(RowHeaders(v), (std::vector<std::string>{"00000000", "00000010", "00000020", "00000030"}));
  EXPECT_EQ(v.cell(1, 1), Hex(src.bytes[0] | src.bytes[1] << 8, 4));
}

TEST(MemoryView, ScrollingByOneRowFetchesThatRowOnly) {
  FakeSource src(4096);
  MemoryView v;
  v.enter(5);
  v.ensureBuilt(src, Metrics(370, 10));
  src.reads.clear();

  // Down away from the last row: the cursor moves, nothing is fetched.
  EXPECT_FALSE(v.key(GridKey::Down, 4, src));
  EXPECT_TRUE(src.reads.empty());

  EXPECT_TRUE(v.key(GridKey::Down, 10, src));
  EXPECT_EQ(src.reads, (std::vector<FakeSource::Read>{{0xA0, 16}}));
  EXPECT_EQ(v.windowStart, 0x10u);
  EXPECT_EQ(v.cell(1, 0), "00000010");
  EXPECT_EQ(v.cell(10, 0), "000000A0");
  EXPECT_EQ(v.cell(10, 1), Hex(src.bytes[0xA0], 2));
  EXPECT_EQ(v.cell(1, 1), Hex(src.bytes[0x10], 2));  // kept, not fetched again

  EXPECT_TRUE(v.key(GridKey::WheelUp, 1, src));
  EXPECT_EQ(src.reads.back(), (FakeSource::Read{0, 16}));
  EXPECT_EQ(v.windowStart, 0u);
  EXPECT_EQ(v.cell(1, 1), Hex(src.bytes[0], 2));
  EXPECT_EQ(v.cell(10, 0), "00000090");

  // At the start nothing scrolls up.
  const size_t reads = src.reads.size();
  EXPECT_FALSE(v.key(GridKey::Up, 1, src));
  EXPECT_EQ(src.reads.size(), reads);
  EXPECT_EQ(src.lengthCalls, 1);
}

TEST(MemoryView, ScrollingStopsAtTheEndAndFillsAShortLastRow) {
  FakeSource src(170);  // 10 full rows and 10 bytes
  MemoryView v;
  v.enter(5);
  v.ensureBuilt(src, Metrics(370, 10));
  EXPECT_TRUE(v.key(GridKey::Down, 10, src));
  EXPECT_EQ(src.reads.back(), (FakeSource::Read{0xA0, 10}));
  EXPECT_EQ(v.cell(10, 10), Hex(src.bytes[0xA9], 2));
  EXPECT_EQ(v.cell(10, 11), "");
  EXPECT_FALSE(v.key(GridKey::WheelDown, 10, src));
  EXPECT_EQ(v.windowStart, 0x10u);
}

TEST(MemoryView, PagesOverlapByOneRowAndFetchTheVisibleRows) {
  FakeSource src(4096);
  MemoryView v;
  v.enter(5);
  const GridMetrics m = Metrics(370, 10);
  v.ensureBuilt(src, m);
  src.reads.clear();

  EXPECT_TRUE(v.key(GridKey::PageDown, 3, src));
  EXPECT_TRUE(v.needsRebuild());
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 0x90u);  // the old last row is the new first row
  EXPECT_EQ(src.reads, (std::vector<FakeSource::Read>{{0x90, 160}}));

  EXPECT_TRUE(v.key(GridKey::PageUp, 3, src));
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 0u);  // P = 9 rows = 0x90, not below the start
  EXPECT_FALSE(v.key(GridKey::PageUp, 3, src));
  EXPECT_FALSE(v.key(GridKey::CtrlHome, 3, src));

  EXPECT_TRUE(v.key(GridKey::CtrlEnd, 3, src));
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 4096u - 0x90u);
  EXPECT_EQ(v.rowCount(), 10);  // the nine rows left
  EXPECT_EQ(v.cell(9, 0), Hex(4096 - 0x10, 8));
  EXPECT_TRUE(v.key(GridKey::CtrlHome, 3, src));
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 0u);
  EXPECT_EQ(src.lengthCalls, 1);  // the length is asked once per entry
}

TEST(MemoryView, PageDownAtTheExactEndRestartsWithTheLastRowAlone) {
  FakeSource src(160);  // exactly the 10 visible rows
  MemoryView v;
  v.enter(5);
  const GridMetrics m = Metrics(370, 10);
  v.ensureBuilt(src, m);
  EXPECT_TRUE(v.key(GridKey::PageDown, 10, src));
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 0x90u);
  EXPECT_EQ(v.rowCount(), 2);
  EXPECT_EQ(v.cell(1, 16), Hex(src.bytes[0x9F], 2));
  // The object ends with that row: paging down again starts there again.
  v.key(GridKey::PageDown, 1, src);
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 0x90u);
  EXPECT_EQ(v.rowCount(), 2);
}

TEST(MemoryView, CtrlEndStartsTheLastPageAtAnOffsetThatNeedNotBeARowMultiple) {
  FakeSource src(1000);
  MemoryView v;
  v.enter(5);
  const GridMetrics m = Metrics(370, 9);  // R = 10
  v.ensureBuilt(src, m);
  EXPECT_TRUE(v.key(GridKey::CtrlEnd, 1, src));
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 872u);  // 1000 - 8 x 16 = 368h
  EXPECT_EQ(v.cell(1, 0), "00000368");
  EXPECT_EQ(v.rowCount(), 9);  // 128 bytes left: eight rows
  EXPECT_EQ(v.cell(8, 0), "000003D8");
  EXPECT_EQ(v.cell(8, 16), Hex(src.bytes[999], 2));
  // Up from here: 872 - 16 = 856.
  EXPECT_TRUE(v.key(GridKey::Up, 1, src));
  EXPECT_EQ(v.windowStart, 856u);
}

TEST(MemoryView, ChoosingARadixKeepsTheWindowStartAndRechoosingFallsBackToByte) {
  FakeSource src(4096);
  MemoryView v;
  v.enter(5);
  const GridMetrics m = Metrics(370, 10);
  v.ensureBuilt(src, m);
  v.key(GridKey::Down, 10, src);
  ASSERT_EQ(v.windowStart, 0x10u);
  v.chooseRadix(RadixMode::Word);
  EXPECT_TRUE(v.needsRebuild());
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.radix, RadixMode::Word);
  EXPECT_EQ(v.windowStart, 0x10u);
  EXPECT_EQ(v.cell(1, 1), Hex(src.bytes[0x10] | src.bytes[0x11] << 8, 4));
  v.chooseRadix(RadixMode::Word);
  EXPECT_EQ(v.radix, RadixMode::Byte);
  v.chooseRadix(RadixMode::Byte);
  EXPECT_EQ(v.radix, RadixMode::Byte);
  // Entering memory mode again starts at 0 and asks the length again.
  v.enter(6);
  v.ensureBuilt(src, m);
  EXPECT_EQ(v.windowStart, 0u);
  EXPECT_EQ(src.lengthCalls, 2);
}

TEST(MemoryView, ATailShorterThanAnElementGetsACellOfItsBytes) {
  FakeSource src(10);
  MemoryView v;
  v.radix = RadixMode::DWord;
  v.enter(5);
  v.ensureBuilt(src, Metrics(370, 10));  // 4 columns of dwords
  ASSERT_EQ(v.rowCount(), 2);
  EXPECT_EQ(v.cell(1, 3), Hex(src.bytes[8], 2) + " " + Hex(src.bytes[9], 2));
  EXPECT_EQ(v.cell(1, 4), "");
  EXPECT_EQ(src.reads, (std::vector<FakeSource::Read>{{0, 10}}));
}

TEST(MemoryView, FailuresLeaveEmptyCellsUnderTheHeaders) {
  {
    FakeSource src(100);
    src.failLength = true;
    MemoryView v;
    v.enter(5);
    v.ensureBuilt(src, Metrics(370, 10));
    EXPECT_EQ(v.rowCount(), 1);  // length 0: no data
    EXPECT_TRUE(src.reads.empty());
    src.failLength = false;
    v.invalidate();
    v.ensureBuilt(src, Metrics(370, 10));
    EXPECT_EQ(src.lengthCalls, 2);  // asked again
    EXPECT_EQ(v.rowCount(), 8);
  }
  {
    FakeSource src(4096);
    src.failReads = true;
    MemoryView v;
    v.enter(5);
    v.ensureBuilt(src, Metrics(370, 10));
    EXPECT_EQ(v.rowCount(), 11);
    EXPECT_EQ(v.cell(4, 0), "00000030");
    EXPECT_EQ(v.cell(4, 1), "");
    src.failReads = false;
    v.invalidate();
    v.ensureBuilt(src, Metrics(370, 10));
    src.failReads = true;
    EXPECT_TRUE(v.key(GridKey::Down, 10, src));
    EXPECT_EQ(v.cell(10, 0), "000000A0");
    EXPECT_EQ(v.cell(10, 1), "");
    EXPECT_EQ(v.cell(9, 1), Hex(src.bytes[0x90], 2));
  }
}

TEST(MemoryView, PagingThroughSixteenMebibytesFetchesOnlyVisibleRows) {
  FakeSource src(16u << 20);
  MemoryView v;
  v.enter(0x28);
  const GridMetrics m = Metrics(370, 40);
  v.ensureBuilt(src, m);
  for (int page = 0; page < 2000; ++page) {
    src.reads.clear();
    ASSERT_TRUE(v.key(GridKey::PageDown, 1, src));
    v.ensureBuilt(src, m);
    ASSERT_EQ(src.reads.size(), 1u);
    EXPECT_EQ(src.reads[0].count, 40u * 16u);
    EXPECT_EQ(src.reads[0].offset, v.windowStart);
  }
  EXPECT_EQ(v.windowStart, 2000u * 39u * 16u);
  EXPECT_EQ(v.cell(40, 16), Hex(src.bytes[v.windowStart + 39 * 16 + 15], 2));
}

// The device: one "GL" for the layout, then ReadObjectRange (its own "GL" and
// the "RO" blocks of the visible rows).
TEST(MemoryView, OnTheSimulatedTargetTheGridShowsTheObjectsBytes) {
  sim::resetSharedTargets();
  auto target = sim::sharedTarget("sim");
  Link link;
  link.DeviceHandle = sim::makeSimChannel(target);
  ASSERT_TRUE(link.DeviceHandle->open());
  std::vector<std::string> sent;
  link.setTrace([&](const TraceEvent& e) {
    if (e.kind == TraceEvent::Sent) sent.emplace_back(e.bytes.begin(), e.bytes.end());
  });
  LinkMemorySource source(link);
  MemoryView v;
  v.radix = RadixMode::DWord;
  v.enter(0x20);  // 1 KiB of pattern
  v.ensureBuilt(source, Metrics(650, 8));  // w = 62: 8 columns of dwords = 32 bytes a row
  ASSERT_EQ(v.columnCount(), 9);
  ASSERT_EQ(v.rowCount(), 9);
  EXPECT_EQ(v.objectLength, 1024u);
  EXPECT_TRUE(link.LinkIdle());
  uint8_t expect[256];
  ASSERT_EQ(target->world().cpu(1)->readObject(0x20, 0, expect, sizeof expect), sim::Access::Ok);
  for (int r = 1; r <= 8; ++r)
    for (int c = 1; c <= 8; ++c) {
      const size_t at = static_cast<size_t>((r - 1) * 32 + (c - 1) * 4);
      const uint32_t dw = expect[at] | expect[at + 1] << 8 | expect[at + 2] << 16 | uint32_t{expect[at + 3]} << 24;
      EXPECT_EQ(v.cell(r, c), Hex(dw, 8)) << r << "," << c;
    }
  EXPECT_EQ(sent, (std::vector<std::string>{"GL 000020\r", "GL 000020\r", "RO 000020 00000000 256\r"}));

  sent.clear();
  ASSERT_TRUE(v.key(GridKey::Down, 8, source));
  EXPECT_EQ(sent, (std::vector<std::string>{"GL 000020\r", "RO 000020 00000100 32\r"}));
}

// ----- the text column, go to offset, find -----

GridMetrics WithText(int width, int dataRows) {
  GridMetrics m = Metrics(width, dataRows);
  m.characters = true;
  return m;
}

TEST(MemoryLayout, TheTextColumnTakesItsRoomFromTheDataColumns) {
  struct Case {
    RadixMode mode;
    int width;
    int columns;
    int textWidth;
  };
  // A byte's character is 7 wide: in "Byte" mode a byte needs 20 + 7, and
  // (a - 6) / 27 columns fit.
  const Case cases[] = {
      {RadixMode::Byte, 370, 8, 8 * 7 + 6},    // 314 / 27 = 11
      {RadixMode::Byte, 550, 16, 16 * 7 + 6},  // 494 / 27 = 18
      {RadixMode::DWord, 370, 2, 8 * 7 + 6},   // 314 / 90 = 3
      {RadixMode::OWord, 200, 1, 16 * 7 + 6},  // no room: still one column
  };
  for (const Case& c : cases) {
    const MemoryLayout l = ComputeMemoryLayout(c.mode, WithText(c.width, 10));
    EXPECT_EQ(l.columns, c.columns) << InfoOf(c.mode).menuText << " " << c.width;
    EXPECT_EQ(l.textWidth, c.textWidth) << InfoOf(c.mode).menuText << " " << c.width;
  }
  // Whenever one column fits, the whole row fits as the grid without a text
  // column does (the layout's 12 pixels of slack included).
  for (const RadixInfo& info : RadixModes())
    for (int width = 300; width <= 1400; width += 37) {
      const MemoryLayout l = ComputeMemoryLayout(info.mode, WithText(width, 10));
      if (l.headerWidth + l.dataWidth + l.textWidth > width + 12) continue;
      EXPECT_LE(l.headerWidth + l.columns * l.dataWidth + l.textWidth, width + 12) << info.menuText << " " << width;
    }
  EXPECT_EQ(ComputeMemoryLayout(RadixMode::Byte, Metrics(370, 10)).textWidth, 0);
}

TEST(MemoryView, TheTextColumnShowsEachRowsBytesAsCharacters) {
  FakeSource src(20);  // 8 bytes a row: rows of 8, 8 and 4
  const std::string text = "Tessvane\x01\x7F" "bench\x80~ ok";
  std::copy(text.begin(), text.end(), src.bytes.begin());
  MemoryView v;
  v.enter(9);
  v.ensureBuilt(src, WithText(370, 2));
  ASSERT_TRUE(v.hasText());
  ASSERT_EQ(v.columnCount(), 10);
  EXPECT_EQ(v.textColumn(), 9);
  EXPECT_EQ(v.cell(0, 9), "");
  EXPECT_EQ(v.cell(1, 9), "Tessvane");
  EXPECT_EQ(v.cell(2, 9), "..bench.");
  EXPECT_EQ(v.cell(1, 8), "65");  // the data cells are as before

  // A row scrolled in carries its text; the short last row only its bytes.
  ASSERT_TRUE(v.key(GridKey::Down, 2, src));
  EXPECT_EQ(v.cell(1, 9), "..bench.");
  EXPECT_EQ(v.cell(2, 9), "~ ok");

  // A failed read leaves the text empty, like the cells.
  src.failReads = true;
  ASSERT_TRUE(v.key(GridKey::Up, 1, src));
  EXPECT_EQ(v.cell(1, 9), "");
  EXPECT_EQ(v.cell(1, 1), "");
}

TEST(MemoryView, GoToBuildsFromTheRowThatHoldsTheOffset) {
  struct Case {
    RadixMode mode;
    uint32_t offset;
    bool goes;
    uint32_t windowStart;
    std::pair<int, int> cell;
  };
  // 16 bytes a row in "Byte" mode, 8 words of 2 bytes in "Word" mode.
  const Case cases[] = {
      {RadixMode::Byte, 0, true, 0, {1, 1}},
      {RadixMode::Byte, 0x123, true, 0x120, {1, 4}},
      {RadixMode::Byte, 4095, true, 4080, {1, 16}},
      {RadixMode::Word, 0x125, true, 0x120, {1, 3}},
      {RadixMode::Byte, 4096, false, 0, {}},  // the object's end
      {RadixMode::Byte, 0xFFFFFFFF, false, 0, {}},
  };
  for (const Case& c : cases) {
    FakeSource src(4096);
    MemoryView v;
    v.radix = c.mode;
    v.enter(5);
    const GridMetrics m = Metrics(370, 4);
    v.ensureBuilt(src, m);
    ASSERT_TRUE(v.key(GridKey::PageDown, 1, src));
    v.ensureBuilt(src, m);
    const uint32_t before = v.windowStart;
    EXPECT_EQ(v.goTo(c.offset, src), c.goes) << c.offset;
    EXPECT_EQ(v.needsRebuild(), c.goes);
    v.ensureBuilt(src, m);
    EXPECT_EQ(v.windowStart, c.goes ? c.windowStart : before) << c.offset;
    if (!c.goes) continue;
    EXPECT_EQ(v.cellOf(c.offset), c.cell) << c.offset;
    EXPECT_EQ(v.offsetOf(c.cell.first, c.cell.second), c.offset - c.offset % ElementSize(c.mode));
    EXPECT_EQ(v.cell(c.cell.first, 0), Hex(c.windowStart, 8));
  }
}

TEST(MemoryView, GoToAsksTheLengthOnceWhenNotYetKnownAndCellsOutsideTheViewHaveNoOffset) {
  FakeSource src(100);
  MemoryView v;
  v.enter(5);
  EXPECT_TRUE(v.goTo(0x50, src));
  EXPECT_EQ(src.lengthCalls, 1);
  EXPECT_FALSE(src.busy);
  v.ensureBuilt(src, Metrics(370, 2));
  EXPECT_EQ(src.lengthCalls, 1);
  EXPECT_EQ(v.cell(1, 0), "00000050");
  EXPECT_EQ(v.cellOf(0x10), std::nullopt);  // not on show
  EXPECT_EQ(v.offsetOf(0, 3), std::nullopt);  // a header
  EXPECT_EQ(v.offsetOf(2, 5), std::nullopt);  // beyond the end: the row holds 0x60..0x63
  EXPECT_EQ(v.offsetOf(2, 4), 0x63u);
  EXPECT_FALSE(v.goTo(100, src));
}

TEST(FindInObject, FindsBytesAcrossReadsAndWrapsOnce) {
  FakeSource src(1000);
  std::fill(src.bytes.begin(), src.bytes.end(), uint8_t{0});
  const std::vector<uint8_t> pattern = {0xCA, 0xFE, 0xBA, 0xBE};
  auto put = [&](size_t at) { std::copy(pattern.begin(), pattern.end(), src.bytes.begin() + at); };
  put(30);   // across the reads of 16-byte chunks at 16 and 32
  put(996);  // the object's last bytes
  struct Case {
    uint32_t from;
    FindResult::Kind kind;
    uint32_t offset;
    bool wrapped;
  };
  const Case cases[] = {
      {0, FindResult::Kind::Found, 30, false},
      {30, FindResult::Kind::Found, 30, false},   // a match at `from` counts
      {31, FindResult::Kind::Found, 996, false},  // the next one
      {997, FindResult::Kind::Found, 30, true},   // past the end: from the start
      {5000, FindResult::Kind::Found, 30, false}, // beyond the object: from the start
  };
  for (const Case& c : cases) {
    src.reads.clear();
    const FindResult r = FindInObject(src, 5, 1000, pattern, c.from, {}, 16);
    EXPECT_EQ(r.kind, c.kind) << c.from;
    EXPECT_EQ(r.offset, c.offset) << c.from;
    EXPECT_EQ(r.wrapped, c.wrapped) << c.from;
    EXPECT_TRUE(r.outcome.done()) << c.from << ": " << r.outcome.verdict();
    EXPECT_FALSE(src.busy);
    for (const FakeSource::Read& read : src.reads) EXPECT_LE(read.count, 16u + 3u);
  }
  // Nowhere: every byte read once, apart from the overlaps.
  src.reads.clear();
  const std::vector<uint8_t> absent = {0xCA, 0xFE, 0x00};
  const FindResult none = FindInObject(src, 5, 1000, absent, 500, {}, 64);
  EXPECT_EQ(none.kind, FindResult::Kind::NotFound);
  EXPECT_TRUE(none.outcome.done()) << none.outcome.verdict();  // the search ran to its end
  uint64_t read = 0;
  for (const FakeSource::Read& r : src.reads) read += r.count;
  EXPECT_LE(read, 1000u + 2u * src.reads.size());
  EXPECT_GE(read, 1000u);
  // Longer than the object, or empty: nothing to read.
  src.reads.clear();
  EXPECT_EQ(FindInObject(src, 5, 3, pattern, 0).kind, FindResult::Kind::NotFound);
  EXPECT_EQ(FindInObject(src, 5, 1000, {}, 0).kind, FindResult::Kind::NotFound);
  EXPECT_TRUE(src.reads.empty());
}

TEST(FindInObject, AFailedReadOrACancelEndsTheSearchAndSaysSo) {
  const std::vector<uint8_t> pattern = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  struct Case {
    const char* what;
    bool failReads;
    size_t readsBeforeCancel;  // 0: the progress never stops the search
    Outcome::Kind kind;
    const char* step;
    std::string inReason;
    uint64_t bytesDone, bytesTotal;
    size_t reads;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
  };
  const Case cases[] = {
      {"a failed read", true, 0, Outcome::Kind::Failed, "RO", "at offset 00000064h of object 000005", 0, 0, 1, {}},
      {"a cancel after three reads", false, 3, Outcome::Kind::Partial, kStepCancel, "cancelled", 192, 1000, 3,
       {{64, 1000}, {128, 1000}, {192, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource src(1000);
    src.failReads = c.failReads;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    TransferProgress report;
    if (c.readsBeforeCancel > 0)
      report = [&](uint64_t done, uint64_t total) {
        progress.emplace_back(done, total);
        return progress.size() < c.readsBeforeCancel;
      };
    const FindResult r = FindInObject(src, 5, 1000, pattern, c.failReads ? 100 : 0, report, 64);
    EXPECT_EQ(r.outcome.kind, c.kind) << r.outcome.verdict();
    EXPECT_EQ(r.outcome.step, c.step);
    EXPECT_NE(r.outcome.reason.find(c.inReason), std::string::npos) << r.outcome.reason;
    EXPECT_EQ(r.outcome.bytesDone, c.bytesDone);
    EXPECT_EQ(r.outcome.bytesTotal, c.bytesTotal);
    // A search that did not get to its end shows no match.
    EXPECT_EQ(r.kind, FindResult::Kind::NotFound);
    EXPECT_EQ(src.reads.size(), c.reads);  // no read after the failure or the cancel
    EXPECT_EQ(progress, c.progress);
    EXPECT_FALSE(src.busy);
  }
}

}  // namespace
}  // namespace tv
