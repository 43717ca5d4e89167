#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "sim/world_system.h"
#include "sysviews/interrupt_table.h"
#include "sysviews_test_util.h"

namespace tv {
namespace {

using Cells = std::array<std::string, kInterruptColumns>;

// Wraps the decoded entry in an optional, so a case can also say that the lookup gave nothing.
std::optional<ExportEntry> exportOf(std::vector<uint8_t> bytes) { return ExportEntry::decode(bytes); }

TEST(DescribeInterrupt, Rows) {
  struct Case {
    const char* what;
    std::vector<uint8_t> entry;
    uint32_t index;
    std::optional<ExportEntry> exported;
    Cells cells;
  };
  // An entry holds the process in bytes 0 to 2 and the procedure index in bytes 4 to 6, shown in
  // decimal: 03 01 00 is 259. Bytes 3 and 7 are ignored, and process 0 means unused. In the last
  // byte of an export entry, bits 0 and 1 are the PL, bits 2 and 3 the type, and bits 4 to 7 the
  // last four columns: D5h is 1101 0101, so PL 1, Procedure, Enabled, Disabled, Enabled,
  // requester.
  const Case cases[] = {
      {"unused", {0, 0, 0, 0, 0, 0, 0, 0}, 0, std::nullopt, {"0", "000000", "0"}},
      {"unused with an index", {0, 0, 0, 0xFF, 7, 0, 0, 0xFF}, 41, std::nullopt, {"41", "000000", "7"}},
      {"unused entries show no export entry even when one is given", {0, 0, 0, 0, 2, 0, 0, 0}, 3,
       exportOf({0x40, 0, 0, 0, 0x21, 0, 0, 0xD5}), {"3", "000000", "2"}},
      {"procedure, requester", {0x05, 0x01, 0, 0, 2, 0, 0, 0}, 1, exportOf({0x40, 0, 0, 0, 0x21, 0, 0, 0xD5}),
       {"1", "000105", "2", "000021", "00000040", "1", "Procedure", "Enabled", "Disabled", "Enabled", "requester"}},
      {"interrupt handler, code object", {0x05, 0x01, 0, 0, 2, 0, 0, 0}, 1, exportOf({0, 1, 0, 0, 0x21, 0, 0, 0x00}),
       {"1", "000105", "2", "000021", "00000100", "0", "Interrupt", "Disabled", "Disabled", "Disabled",
        "code object"}},
      {"system message", {0x30, 0, 0, 0x77, 0x03, 0x01, 0x00, 0x55}, 12,
       exportOf({0x78, 0x56, 0x34, 0x12, 0x33, 0x22, 0x11, 0x2B}),
       {"12", "000030", "259", "112233", "12345678", "3", "System message", "Disabled", "Enabled", "Disabled",
        "code object"}},
      {"regular message", {0x30, 0, 0, 0, 0, 0, 0, 0}, 2, exportOf({0, 0, 0, 0, 0, 0, 0, 0xFE}),
       {"2", "000030", "0", "000000", "00000000", "2", "Regular message", "Enabled", "Enabled", "Enabled",
        "requester"}},
      {"used, lookup failed", {0x30, 0, 0, 0, 1, 0, 0, 0}, 9, std::nullopt, {"9", "000030", "1"}},
      {"24-bit fields", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 65535, std::nullopt,
       {"65535", "FFFFFF", "16777215"}},
  };
  for (const Case& c : cases) {
    const InterruptEntry e = InterruptEntry::decode(c.entry.data());
    EXPECT_EQ(DescribeInterrupt(e, c.index, c.exported), c.cells) << c.what;
  }
  EXPECT_EQ(InterruptTableTitles(),
            (std::vector<std::string>{"Interrupt", "Process selector", "Procedure index", "Code object", "Entry offset",
                                      "Entry PL", "Entry type", "Hardware interrupts", "Process switching",
                                      "Message processing", "CPL and Task ID from"}));
}

// The exchanges of the view, byte for byte: INTCR 09 00 00 80 03 00 00 00
// gives table 000009 with three entries; entry 1 (process 000105, index 2)
// leads to the export table offset at 12 of object 000105 (200h) and to the
// entry at 210h.
TEST(InterruptTableView, ExchangesWithTheTarget) {
  test::ScriptedLink s;
  const std::string intcr = "RR 1FFFFFFFFFB0 8\r";
  s.channel->expect(intcr, test::DumpReply(intcr, test::Bytes({0x09, 0, 0, 0x80, 0x03, 0, 0, 0})));
  // The whole table fits one read, 3 * 8 = 24 bytes. The limit in INTCR sets the length, so
  // nothing past the last entry is asked for.
  const std::string table = "RO 000009 00000000 24\r";
  s.channel->expect(table, test::DumpReply(table, test::Bytes({0, 0, 0, 0, 0, 0, 0, 0,  //
                                                               0x05, 0x01, 0, 0, 2, 0, 0, 0,  //
                                                               0, 0, 0, 0, 0, 0, 0, 0})));
  const std::string offset = "RO 000105 0000000C 4\r";
  s.channel->expect(offset, test::DumpReply(offset, test::Bytes({0x00, 0x02, 0, 0})));
  // The export table starts at 200h and its entries have eight bytes, so index 2 is at 200h + 2 *
  // 8 = 210h.
  const std::string entry = "RO 000105 00000210 8\r";
  s.channel->expect(entry, test::DumpReply(entry, test::Bytes({0x40, 0, 0, 0, 0x21, 0, 0, 0xD5})));

  ViewSession session(s.link, CpuRoute());
  int receiverRuns = 0;
  session.receiver = [&] { ++receiverRuns; };
  const InterruptTableView v = BuildInterruptTableView(session);
  // The script is used up exactly: the unused entries 0 and 2 cause no lookups.
  EXPECT_TRUE(s.channel->done());
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Done);
  EXPECT_EQ(v.tableSelector, 9u);
  ASSERT_EQ(v.rowCount(), 3u);
  EXPECT_EQ(receiverRuns, 3);  // INTCR, the chunk, the used entry
  const Cells expect[] = {
      {"0", "000000", "0"},
      {"1", "000105", "2", "000021", "00000040", "1", "Procedure", "Enabled", "Disabled", "Enabled", "requester"},
      {"2", "000000", "0"},
  };
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < kInterruptColumns; ++c) EXPECT_EQ(v.cell(r, c), expect[r][c]) << r << "/" << c;
}

TEST(InterruptTableView, NoIntcrNoTable) {
  test::SimLink sim;
  // One character short of the full 50. The selector and limit of an incomplete reply are not
  // used, so no table read follows.
  sim.target->truncateNextReply(49, "RR");
  ViewSession s(sim.link, CpuRoute());
  const InterruptTableView v = BuildInterruptTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Failed);
  EXPECT_EQ(v.rowCount(), 0u);
  EXPECT_EQ(sim.lines().size(), 1u);
}

// The simulated CPU's table: every used entry shows what the handler's PSO
// export table holds, found independently from the world's bytes.
TEST(InterruptTableView, HandlersOfTheSimulatedCpu) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute::Routed(0x02));
  const InterruptTableView v = BuildInterruptTableView(s);
  ASSERT_EQ(v.outcome.kind, Outcome::Kind::Done) << v.outcome.reason;
  sim::Cpu& cpu = *sim.target->world().cpu(2);
  ASSERT_EQ(v.rowCount(), 64u);
  int used = 0;
  for (uint32_t n = 0; n < 64; ++n) {
    uint8_t e[8];
    // Goes through the simulated CPU's own object access and not the link, so these checks add
    // nothing to the RO commands counted at the end.
    ASSERT_EQ(cpu.readObject(sim::sel::InterruptTable, 8 * n, e, 8), sim::Access::Ok);
    const InterruptEntry entry = InterruptEntry::decode(e);
    std::optional<ExportEntry> x;
    if (entry.used()) {
      ++used;
      uint8_t field[4], bytes[8];
      ASSERT_EQ(cpu.readObject(entry.process, 12, field, 4), sim::Access::Ok);
      // Little-endian. The top byte is widened to uint32_t before the shift, because 80h or more
      // shifted by 24 would not fit a signed int.
      const uint32_t at = field[0] | field[1] << 8 | field[2] << 16 | uint32_t{field[3]} << 24;
      ASSERT_EQ(cpu.readObject(entry.process, at + 8 * entry.procedureIndex, bytes, 8), sim::Access::Ok);
      x = ExportEntry::decode(bytes);
      // The code object named is a real object owned by the handler's PSO.
      auto code = cpu.entry(x->codeSelector);
      ASSERT_TRUE(code);
      EXPECT_EQ(code->owner, entry.process);
    }
    const Cells expect = DescribeInterrupt(entry, n, x);
    for (size_t c = 0; c < kInterruptColumns; ++c) EXPECT_EQ(v.cell(n, c), expect[c]) << n << "/" << c;
  }
  // The bounds keep the test meaningful: some entries must be used for lookups to be compared, and
  // some unused so that rows without a lookup are covered too.
  EXPECT_GE(used, 3);
  EXPECT_LE(used, 60);
  // Two reads of 32 entries, two lookups per used entry.
  EXPECT_EQ(sim.linesStartingWith("RO 000009 ").size(), 2u);
  // Lookups read objects with RO as well, so the total is the two table reads plus two for each
  // used entry.
  EXPECT_EQ(sim.linesStartingWith("RO ").size(), 2u + 2 * used);
}

TEST(InterruptTableView, FailedLookupsAndChunksAreMarked) {
  test::SimLink sim;
  sim::Cpu& cpu = *sim.target->world().cpu(1);
  // Interrupt 5 names a free selector: its lookup fails.
  ASSERT_TRUE(sim::SetInterruptEntry(cpu, 5, 0x07, 0));
  ViewSession s(sim.link, CpuRoute());
  // The second read of 32 entries does not come.
  s.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 64u);
    // Armed only after the first 32 rows are finished. Their lookups use RO too, and a drop armed
    // earlier would hit one of them instead of the second table read.
    if (done == 32) sim.target->dropNextReply("RO");
    return true;
  };
  const InterruptTableView v = BuildInterruptTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  // Differs from NotRead: the entry itself arrived, so number, process and index are shown, and
  // only the columns from the export entry are empty.
  EXPECT_EQ(v.rowState(5), RowState::LookupFailed);
  EXPECT_EQ(v.cell(5, 0), "5");
  EXPECT_EQ(v.cell(5, 1), "000007");
  for (size_t c = 3; c < kInterruptColumns; ++c) EXPECT_EQ(v.cell(5, c), "");
  EXPECT_EQ(v.rowState(0), RowState::Complete);
  EXPECT_EQ(v.cell(0, 6), "Interrupt");
  for (uint32_t n = 32; n < 64; ++n) {
    EXPECT_EQ(v.rowState(n), RowState::NotRead) << n;
    EXPECT_EQ(v.cell(n, 0), std::to_string(n));
    EXPECT_EQ(v.cell(n, 1), "");
  }
  // The 32 rows of the lost read and the one failed lookup.
  EXPECT_EQ(v.markedRows(), 33u);
}

// A target that stops answering halfway through a long table: the listing
// gives up after two reads in a row that did not come, instead of waiting
// for the time-out of every further read.
TEST(InterruptTableView, ATargetThatStopsAnsweringEndsTheListing) {
  test::ScriptedLink s;
  VirtualClock clock;
  // The time-outs of the silent reads pass on this clock, so the test does not sit through them.
  s.link.setClock(&clock);
  const std::string intcr = "RR 1FFFFFFFFFB0 8\r";
  // Table 000009 with 256 entries: eight reads of 32.
  s.channel->expect(intcr, test::DumpReply(intcr, test::Bytes({0x09, 0, 0, 0x80, 0x00, 0x01, 0, 0})));
  const std::string first = "RO 000009 00000000 256\r";
  s.channel->expect(first, test::DumpReply(first, std::vector<uint8_t>(256, 0)));
  // Scripted without a reply, as is the read after it: the target takes the command and stays
  // silent.
  s.channel->expect("RO 000009 00000100 256\r");
  s.channel->expect("RO 000009 00000200 256\r");
  ViewSession session(s.link, CpuRoute());
  const InterruptTableView v = BuildInterruptTableView(session);
  EXPECT_TRUE(s.channel->done());
  // INTCR, the read that was answered and the two that were not. A fifth command would mean that
  // the listing had kept trying.
  EXPECT_EQ(s.channel->writes().size(), 4u) << "reads after the target went quiet";
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  EXPECT_NE(v.outcome.reason.find("two reads"), std::string::npos) << v.outcome.reason;
  ASSERT_EQ(v.rowCount(), 256u);
  EXPECT_EQ(v.rowState(31), RowState::Complete);
  // Row 32 opens the first silent read and row 95 ends the second; 96 and 255 belong to reads that
  // were never sent. All of them are marked alike and keep their numbers.
  for (uint32_t n : {32u, 95u, 96u, 255u}) {
    EXPECT_EQ(v.rowState(n), RowState::NotRead) << n;
    EXPECT_EQ(v.cell(n, 0), std::to_string(n));
  }
  // All rows but the 32 of the first read: 256 - 32 = 224.
  EXPECT_EQ(v.markedRows(), 224u);
}

// Entries whose handler cannot be read cost no wait: the target refuses the
// read at once, and a handler it refused is not asked for again. Measured on
// the target's clock with the link's resend on, as on a network device.
TEST(InterruptTableView, HandlersThatCannotBeReadCostNoWait) {
  struct Case {
    const char* what;
    std::function<void(sim::Cpu&)> set;
    size_t lookups;  // object reads besides the two of the table
  };
  const Case cases[] = {
      {"one missing handler", [](sim::Cpu& cpu) { ASSERT_TRUE(sim::SetInterruptEntry(cpu, 5, 0x07, 0)); }, 9},
      {"every entry garbage",
       [](sim::Cpu& cpu) {
         uint64_t x = 12345;
         for (uint32_t n = 0; n < 64; ++n) {
           x = x * 6364136223846793005ull + 1442695040888963407ull;
           ASSERT_TRUE(sim::SetInterruptEntry(cpu, n, static_cast<uint32_t>(x >> 40) | 0x100, static_cast<uint32_t>(x >> 8) & 0xFFFFFF));
         }
       },
       64},
      {"every entry naming one missing handler",
       [](sim::Cpu& cpu) {
         for (uint32_t n = 0; n < 64; ++n) ASSERT_TRUE(sim::SetInterruptEntry(cpu, n, 0x07, n));
       },
       1},
      {"export entries past their tables",
       [](sim::Cpu& cpu) {
         for (uint32_t n = 0; n < 64; ++n) ASSERT_TRUE(sim::SetInterruptEntry(cpu, n, 0x21 + n % 3, 1000 * (n + 1)));
       },
       128},
  };
  for (const Case& c : cases) {
    test::SimLink sim;
    sim.link.ReadRetries = 1;
    c.set(*sim.target->world().cpu(1));
    ViewSession s(sim.link, CpuRoute());
    const auto t0 = sim.clock->now();
    const InterruptTableView v = BuildInterruptTableView(s);
    EXPECT_LT(sim.clock->now() - t0, std::chrono::milliseconds(kReadTimeoutMs)) << c.what;
    EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial) << c.what;
    EXPECT_EQ(sim.linesStartingWith("RO ").size(), 2 + c.lookups) << c.what;
    ASSERT_EQ(v.rowCount(), 64u) << c.what;
    for (uint32_t n = 0; n < 64; ++n) EXPECT_NE(v.rowState(n), RowState::NotRead) << c.what << " " << n;
  }
}

// A target that stops answering the lookups: after two in a row got no reply
// nothing more is sent; the entries that came keep their numbers, the rest
// of the table is not read.
TEST(InterruptTableView, ATargetThatStopsAnsweringTheLookupsEndsTheListing) {
  test::ScriptedLink s;
  VirtualClock clock;
  s.link.setClock(&clock);
  const std::string intcr = "RR 1FFFFFFFFFB0 8\r";
  s.channel->expect(intcr, test::DumpReply(intcr, test::Bytes({0x09, 0, 0, 0x80, 64, 0, 0, 0})));
  std::vector<uint8_t> entries(256, 0);
  for (uint32_t n = 0; n < 32; ++n) test::PutLe(entries, 8 * n, 0x105, 3);  // every one handled by 000105
  const std::string first = "RO 000009 00000000 256\r";
  s.channel->expect(first, test::DumpReply(first, entries));
  s.channel->expect("RO 000105 0000000C 4\r");
  s.channel->expect("RO 000105 0000000C 4\r");
  ViewSession session(s.link, CpuRoute());
  const auto t0 = clock.now();
  const InterruptTableView v = BuildInterruptTableView(session);
  EXPECT_TRUE(s.channel->done());
  EXPECT_EQ(s.channel->writes().size(), 4u) << "reads after the target went quiet";
  EXPECT_LE(clock.now() - t0, std::chrono::milliseconds(2 * kReadTimeoutMs + 50));
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  EXPECT_NE(v.outcome.reason.find("two lookups in a row"), std::string::npos) << v.outcome.reason;
  ASSERT_EQ(v.rowCount(), 64u);
  for (uint32_t n = 0; n < 32; ++n) {
    EXPECT_EQ(v.rowState(n), RowState::LookupFailed) << n;
    EXPECT_EQ(v.cell(n, 1), "000105") << n;
  }
  for (uint32_t n = 32; n < 64; ++n) EXPECT_EQ(v.rowState(n), RowState::NotRead) << n;
}

}  // namespace
}  // namespace tv
