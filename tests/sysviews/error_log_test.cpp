/*
 * Checks how the 64-slot ring of system errors is read, listed and cleared. The plain functions
 * come first: FindErrorRun finds the occupied stretch of the ring, ClearingWrites turns it into at
 * most 256 bytes per write, and DescribeError and DescribeErrorRow turn a record into text. The
 * view tests then put these together against a simulated CPU, whose log already holds three
 * records. Building a view reads the log, lists it newest first and then zeroes the slots it
 * showed, unless told to keep them, so the order of views within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/world_system.h"
#include "sysviews/error_log.h"
#include "sysviews_test_util.h"

namespace tv {
namespace {

// Marks a slot through its last byte alone, the one that holds the code; the other seven bytes
// stay zero.
ErrorSlots occupiedSlots(std::initializer_list<std::pair<unsigned, unsigned>> ranges) {  // [from, to)
  ErrorSlots slots{};
  for (auto [from, to] : ranges)
    for (unsigned s = from; s < to; ++s) slots[8 * s + 7] = static_cast<uint8_t>(0x09);
  return slots;
}

TEST(FindErrorRun, RunsAndTheirWrites) {
  struct Case {
    const char* what;
    ErrorSlots slots;
    ErrorRun run;
    unsigned count;
    std::vector<ErrorLogWrite> writes;
  };
  // A run goes from its start slot up to, but not including, its end slot, and wraps when the
  // start is the larger. A run from slot 0 is written with start 64, so {64, 4} counts 0 + 4
  // slots; a full ring is {0, 64}. Writes are pairs of byte offset and length, eight bytes per
  // slot, split at the ring's end and at 256 bytes: {60, 3} gives 32 bytes at 480 and 24 at 0.
  // With two runs, {10, 2} spans the gap between them as well, 54 + 2 = 56 slots.
  const Case cases[] = {
      {"empty", occupiedSlots({}), {0, 0}, 0, {}},
      {"5..9", occupiedSlots({{5, 10}}), {5, 10}, 5, {{40, 40}}},
      {"60..63 and 0..2", occupiedSlots({{60, 64}, {0, 3}}), {60, 3}, 7, {{480, 32}, {0, 24}}},
      {"0..3", occupiedSlots({{0, 4}}), {64, 4}, 4, {{0, 32}}},
      {"all", occupiedSlots({{0, 64}}), {0, 64}, 64, {{0, 256}, {256, 256}}},
      {"only slot 63", occupiedSlots({{63, 64}}), {63, 64}, 1, {{504, 8}}},
      {"only slot 0", occupiedSlots({{0, 1}}), {64, 1}, 1, {{0, 8}}},
      {"1..63", occupiedSlots({{1, 64}}), {1, 64}, 63, {{8, 256}, {264, 248}}},
      {"40..63 and 0..20", occupiedSlots({{40, 64}, {0, 21}}), {40, 21}, 45, {{320, 192}, {0, 168}}},
      // Two runs: the first from slot 0 ends at the first gap, the start is the next occupied slot.
      {"0..1 and 10..11", occupiedSlots({{0, 2}, {10, 12}}), {10, 2}, 56, {{80, 256}, {336, 176}, {0, 16}}},
      {"3..4 and 8..9", occupiedSlots({{3, 5}, {8, 10}}), {3, 5}, 2, {{24, 16}}},
  };
  for (const Case& c : cases) {
    const ErrorRun run = FindErrorRun(c.slots);
    EXPECT_EQ(run, c.run) << c.what;
    EXPECT_EQ(run.count(), c.count) << c.what;
    EXPECT_EQ(ClearingWrites(run), c.writes) << c.what;
  }
}

// A record whose code byte is zero must still be found, otherwise it would be neither shown nor
// cleared.
TEST(FindErrorRun, AnyNonZeroByteOccupiesASlot) {
  for (size_t byte = 0; byte < 8; ++byte) {
    ErrorSlots slots{};
    slots[8 * 20 + byte] = 1;
    EXPECT_EQ(FindErrorRun(slots), (ErrorRun{20, 21})) << byte;
  }
}

TEST(DescribeError, EveryCode) {
  struct Case {
    uint8_t code;
    std::string text;
  };
  // The low three bits are the class and the upper five the detail. In class 1 the detail is a set
  // of bits: 19h is detail 3, so Object limit and Read/Write are both listed. 01h and F9h, with no
  // bits and all bits set, have texts of their own. In classes 2 and 3 the detail is a plain
  // number.
  const Case cases[] = {
      {0x01, "Invalid selector,"},
      {0x09, "Object limit,"},
      {0x11, "Read/Write,"},
      {0x19, "Object limit,Read/Write,"},
      {0x21, "PL violation,"},
      {0x41, "Task ID,"},
      {0x81, "Invalid descriptor,"},
      {0xF1, "Read/Write,PL violation,Task ID,Invalid descriptor,"},
      {0xF9, "Denied access to the another CPU,"},
      {0x02, "Message index out of range of import table,"},
      {0x0A, "Invalid destination PSO selector,"},
      {0x12, "Index out of range of export table,"},
      {0x1A, "Access denied by provilege level,"},
      {0x22, "Access denied by message type,"},
      {0x2A, "Message queue overflow,"},
      {0x32, "Invalid interrupt index,"},
      {0x3A, "Invalid PSO selector,"},
      {0x42, "Context stack overflow,"},
      {0x4A, "Unknown error,"},
      {0xFA, "Unknown error,"},
      {0x0B, "Context stack underflow,"},
      {0x13, "Invalid return selector,"},
      {0x03, "Unknown error,"},
      {0x1B, "Unknown error,"},
      {0x00, "Unknown error,"},
      {0x04, "Unknown error,"},
      {0x0D, "Unknown error,"},
      {0xFE, "Unknown error,"},
      {0xFF, "Unknown error,"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeError(c.code), c.text) << Hex(c.code, 2);
  // Every class 1 code other than 01h and F9h lists its detail bits.
  for (unsigned detail = 1; detail < 31; ++detail) {
    // The shift binds tighter than the or: detail 30 gives F0h | 1 = F1h.
    const std::string text = DescribeError(static_cast<uint8_t>(detail << 3 | 1));
    EXPECT_EQ(text.find("Object limit,") != std::string::npos, (detail & 1) != 0) << detail;
    EXPECT_EQ(text.find("Invalid descriptor,") != std::string::npos, (detail & 16) != 0) << detail;
    EXPECT_EQ(text.back(), ',') << detail;
  }
}

TEST(DescribeError, RowCells) {
  // Selector in bytes 0 to 3, process in 4 to 6, both little-endian, and the code in byte 7. The
  // row drops the comma that DescribeError leaves at the end.
  const auto record = ErrorRecord::decode(test::Bytes({0x34, 0x12, 0, 0, 0x05, 0x01, 0, 0x09}).data());
  EXPECT_EQ(DescribeErrorRow(record), (std::array<std::string, 4>{"Object limit", "09", "000105", "00001234"}));
  const auto wide = ErrorRecord::decode(test::Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x19}).data());
  EXPECT_EQ(DescribeErrorRow(wide), (std::array<std::string, 4>{"Object limit,Read/Write", "19", "FFFFFF", "FFFFFFFF"}));
  // A run can span empty slots, and such a slot gets a row like any other, with zeros and the text
  // for an unknown code.
  const auto gap = ErrorRecord::decode(test::Bytes({0, 0, 0, 0, 0, 0, 0, 0}).data());
  EXPECT_EQ(DescribeErrorRow(gap), (std::array<std::string, 4>{"Unknown error", "00", "000000", "00000000"}));
  EXPECT_EQ(ErrorLogTitles(), (std::vector<std::string>{"Description", "Code", "Process", "Selector"}));
}

// ----- the view against the simulated target -----

class ErrorLogViewTest : public ::testing::Test {
 protected:
  sim::Cpu& cpu() { return *sim.target->world().cpu(1); }
  // Reads the ring straight from the simulated CPU and not over the link, so a snapshot neither
  // adds commands to the record nor meets an injected fault.
  std::vector<sim::SystemError> slots() {
    std::vector<sim::SystemError> v;
    for (unsigned s = 0; s < 64; ++s) v.push_back(sim::ErrorLogSlot(cpu(), s));
    return v;
  }
  bool slotEmpty(unsigned s) { return sim::ErrorLogSlot(cpu(), s) == sim::SystemError{}; }
  // Clears the target's record first, so that writes() afterwards returns only the commands of
  // this one view. Unless keep is set, the call also empties the log.
  ErrorLogView view(bool keep = false) {
    ViewSession s(sim.link, CpuRoute());
    sim.target->clearRecord();
    return BuildErrorLogView(s, 0x0F, keep);
  }
  std::vector<std::string> writes() { return sim.linesStartingWith("WO "); }
  // Records errors until the write position is `slot`.
  void advanceTo(unsigned slot) {
    while (sim::ErrorLogWriteIndex(cpu()) != slot) sim::RecordSystemError(cpu(), {0x99, 0x08, 0x01});
  }
  test::SimLink sim;
};

TEST_F(ErrorLogViewTest, StartupRecordsNewestFirstThenCleared) {
  // Taken before the view, which wipes the slots these rows are compared with.
  const auto before = slots();
  ErrorLogView v = view();
  ASSERT_EQ(v.outcome.kind, Outcome::Kind::Done);
  ASSERT_EQ(v.rowCount(), 3u);
  EXPECT_EQ(v.run, (ErrorRun{64, 3}));
  EXPECT_EQ(v.rowSlots, (std::vector<unsigned>{2, 1, 0}));
  for (size_t r = 0; r < 3; ++r) {
    const sim::SystemError& e = before[v.rowSlots[r]];
    EXPECT_EQ(v.cell(r, 1), Hex(e.code, 2));
    EXPECT_EQ(v.cell(r, 2), Hex(e.process, 6));
    EXPECT_EQ(v.cell(r, 3), Hex(e.selector, 8));
  }
  EXPECT_EQ(v.cell(2, 0), "Read/Write");  // the oldest record: a write to the read-only object 24
  EXPECT_EQ(v.cell(2, 3), "00000024");
  // Three slots of eight bytes, zeroed by a single write from the start of the log object.
  EXPECT_EQ(writes(), (std::vector<std::string>{"WO 00000F 00000000 24\r"}));
  for (unsigned s = 0; s < 64; ++s) EXPECT_TRUE(slotEmpty(s)) << s;

  // The next visit shows only what came since, and writes nothing when nothing came.
  ErrorLogView again = view();
  EXPECT_EQ(again.rowCount(), 0u);
  EXPECT_TRUE(writes().empty());
}

TEST_F(ErrorLogViewTest, ErrorsCausedByTheHostAppearAndTheRingWraps) {
  view();  // clears the startup records; the write position is 3
  // The host reads a free selector and past an object's end, and writes a read-only object.
  uint8_t buf[16] = {};
  EXPECT_FALSE(sim.link.ReadObject(0x07, 0, 16, CpuRoute(), buf));
  EXPECT_FALSE(sim.link.ReadObject(0x24, 0xF8, 16, CpuRoute(), buf));
  sim.link.WriteObject(0x24, 0, 16, CpuRoute(), buf);  // acknowledged with "ER": a complete reply
  ErrorLogView v = view();
  ASSERT_EQ(v.rowCount(), 3u);
  // The newest is on top, so the write made last is row 0 and the first failed read is row 2.
  EXPECT_EQ(v.cell(0, 0), "Read/Write");
  EXPECT_EQ(v.cell(0, 3), "00000024");
  EXPECT_EQ(v.cell(1, 0), "Object limit");
  EXPECT_EQ(v.cell(2, 0), "Invalid selector");
  EXPECT_EQ(v.cell(2, 2), "000008");  // charged to the current PSO
  EXPECT_EQ(v.cell(2, 3), "00000007");

  // Records in slots 60..63 and 0..2.
  advanceTo(60);
  // Clears the records that were added only to move the write position, so that the next run
  // begins exactly at slot 60.
  view();
  // The selectors count from 100h to 106h in order of arrival, which lets the rows below prove the
  // order across the wrap.
  for (uint32_t i = 0; i < 7; ++i) sim::RecordSystemError(cpu(), {0x100 + i, 0x30, 0x42});
  ErrorLogView wrapped = view();
  EXPECT_EQ(wrapped.run, (ErrorRun{60, 3}));
  ASSERT_EQ(wrapped.rowCount(), 7u);
  EXPECT_EQ(wrapped.cell(0, 3), "00000106");  // the newest, in slot 2
  EXPECT_EQ(wrapped.cell(6, 3), "00000100");  // the oldest, in slot 60
  EXPECT_EQ(wrapped.cell(3, 0), "Context stack overflow");
  // The part before the ring's end comes first: slot 60 is at 60 * 8 = 1E0h with 4 * 8 = 32 bytes,
  // then slots 0 to 2 with 24 bytes.
  EXPECT_EQ(writes(), (std::vector<std::string>{"WO 00000F 000001E0 32\r", "WO 00000F 00000000 24\r"}));
  for (unsigned s = 0; s < 64; ++s) EXPECT_TRUE(slotEmpty(s)) << s;
}

TEST_F(ErrorLogViewTest, AFullRingIsClearedInTwoWrites) {
  // As many records as there are slots, so the startup records are overwritten and no gap is left.
  // The 512 bytes then need two writes of 256.
  for (int i = 0; i < 64; ++i) sim::RecordSystemError(cpu(), {static_cast<uint32_t>(i), 0x08, 0x0B});
  ErrorLogView v = view();
  EXPECT_EQ(v.run, (ErrorRun{0, 64}));
  EXPECT_EQ(v.rowCount(), 64u);
  EXPECT_EQ(v.cell(0, 0), "Context stack underflow");
  EXPECT_EQ(writes(), (std::vector<std::string>{"WO 00000F 00000000 256\r", "WO 00000F 00000100 256\r"}));
  for (unsigned s = 0; s < 64; ++s) EXPECT_TRUE(slotEmpty(s)) << s;
}

TEST_F(ErrorLogViewTest, KeepShowsWithoutClearing) {
  const auto before = slots();
  ErrorLogView v = view(true);
  EXPECT_EQ(v.rowCount(), 3u);
  EXPECT_TRUE(v.writes.empty());
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(slots(), before);
  // The second look finds the same three rows, which it could not if the first had cleared
  // anything.
  EXPECT_EQ(view(true).rowCount(), 3u);
}

TEST_F(ErrorLogViewTest, AFailedReadShowsNothingAndChangesNothing) {
  const auto before = slots();
  for (int failing = 0; failing < 2; ++failing) {
    sim::Fault drop;
    drop.kind = sim::FaultKind::Drop;
    drop.word = "RO";
    // The first pass drops the first RO; the second lets one part of the log through and loses the
    // next. Half a log must be neither shown nor cleared, since the run cannot be found from it.
    sim.target->setRecurringFault(drop, static_cast<unsigned>(failing + 1));
    ErrorLogView v = view();
    sim.target->clearFaults();
    EXPECT_EQ(v.outcome.kind, Outcome::Kind::Failed) << failing;
    EXPECT_EQ(v.rowCount(), 0u);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(slots(), before);
  }
}

TEST_F(ErrorLogViewTest, AFailedClearingWriteShowsTheRecordsAgain) {
  sim.target->dropNextReply("WO");
  ErrorLogView v = view();
  EXPECT_EQ(v.rowCount(), 3u);
  // The attempted write is listed even though it failed. The rows stay too, because the log had
  // been read in full before the clearing began.
  EXPECT_EQ(v.writes.size(), 1u);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Failed);
  EXPECT_EQ(v.outcome.step, "WO");
  // The host gave up before sending the data: nothing was cleared. (The
  // target still waits for those data; a fresh line start ends the wait.)
  sim.target->resetLink();
  EXPECT_EQ(view().rowCount(), 3u);
}

TEST_F(ErrorLogViewTest, ARefusedClearingWriteIsARefusalAndTheRecordsStay) {
  const auto before = slots();
  sim.target->setRefusedWords({"WO"});
  ErrorLogView v = view();
  EXPECT_EQ(v.rowCount(), 3u);
  // A refusal is an answer and so has its own outcome, apart from the Failed of a write that gets
  // none. The link needs no reset afterwards.
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Refused);
  EXPECT_EQ(v.outcome.step, "WO");
  EXPECT_EQ(slots(), before);
  sim.target->setRefusedWords({});
  // This view still shows the three records and clears them; only the one after it comes back
  // empty.
  EXPECT_TRUE(view().outcome.done());
  EXPECT_EQ(view().rowCount(), 0u);
}

}  // namespace
}  // namespace tv
