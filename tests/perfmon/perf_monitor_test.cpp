// The monitor's core: the PMCR word, the grid's rows for any number of CPUs,
// the parameter writes, the sampling tick and its idle gate, the edits, the
// file names, the CSV, and the settling of unusable stored values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "perfmon/perf_monitor.h"
#include "perfmon/perf_params.h"
#include "sysviews/sysviews_test_util.h"

namespace tv {
namespace {

using test::ScriptedLink;
using test::SimLink;

// Exercises the performance monitor from its number packing up to its grid, without a window. The
// parameter tests check pure functions: the packed word, row arithmetic, parsing and cell texts.
// The monitor tests build a Monitor on one of two links: ScriptedLink pins the exact exchange of
// commands and replies, while SimLink runs a simulated target whose registers and received lines
// can be inspected afterwards. A test calls show() with a CPU list first, which writes the
// settings and builds the blocks, and then drives ticks, edits and list choices, checking cells,
// settings, graphs and log.
std::string GpReply(uint64_t first, uint64_t second) {
  return "GP \r\n" + Hex(first, 16) + " " + Hex(second, 16) + "\r\n\x9B";
}

// The data line that follows an accepted WO command: twelve bytes, each as a space and two digits,
// so 36 characters. Routed to a CPU, this length appears in the prefix as 0024.
std::string WriteData(const PerfSettings& s) {
  std::string line;
  for (uint8_t b : PerfParamBytes(s)) line += " " + Hex(b, 2);
  return line;
}

// Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
// would not fit after a shift by 24.
uint32_t Le32(const sim::SystemRegisters& r, size_t at) {
  return uint32_t{r[at]} | uint32_t{r[at + 1]} << 8 | uint32_t{r[at + 2]} << 16 | uint32_t{r[at + 3]} << 24;
}

TEST(PerfParams, PmcrWordPacksAccumulationStateAndSwitching) {
  struct Case {
    uint32_t accumulation;
    uint8_t state;
    bool switching;
    uint32_t word;
  };
  // The accumulation takes the low 28 bits, the state bits 28 to 30 and the switching flag bit 31.
  // For 25000, state 3 and switching this is 0x61A8 + 0x30000000 + 0x80000000 = 0xB00061A8. Values
  // too wide for their field are cut: state 9 is 1001b and leaves 1.
  const Case cases[] = {
      {10000, 0, false, 0x00002710},
      {25000, 3, true, 0xB00061A8},  // "Interrupt" with switching: top four bits 1011b
      {0x0FFFFFFF, 5, false, 0x5FFFFFFF},
      {1, 0, true, 0x80000001},
      {0x10000000, 0, false, 0x00000000},  // a too wide value never reaches the state bits
      {10000, 9, false, 0x10002710},       // nor a too wide state the switching bit
  };
  for (const Case& c : cases) {
    PerfSettings s;
    s.accumulation = c.accumulation;
    s.stateMask = c.state;
    s.switchingIncluded = c.switching;
    EXPECT_EQ(PmcrWord(s), c.word) << c.accumulation;
  }
  PerfSettings s;
  s.codeSelector = 0x123456;
  s.processSelector = 0x35;
  const auto b = PerfParamBytes(s);
  // Three little-endian words: code selector, process selector, then the packed word, here the
  // default 10000 = 0x2710. Written at offset 0x70, they land at 0x70, 0x74 and 0x78, where later
  // tests read them.
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()),
            (std::vector<uint8_t>{0x56, 0x34, 0x12, 0, 0x35, 0, 0, 0, 0x10, 0x27, 0, 0}));
}

TEST(PerfParams, RowArithmeticForTwoAndThreeCpus) {
  // Two common rows come first, then nine per CPU: 2 + 9 * 2 = 20.
  EXPECT_EQ(PerfGridRowCount(2), 20);
  EXPECT_EQ(PerfGridRowCount(3), 29);
  struct Case {
    int row;
    PerfRow kind;
    int block;
    bool editable;
  };
  // Below the two common rows the block is (row - 2) / 9 and the remainder picks the kind. Row 25
  // gives 23, so block 2 and remainder 5, the code selector. The common rows have block -1.
  const Case cases[] = {
      {0, PerfRow::StayOnTop, -1, false},      {1, PerfRow::RefreshInterval, -1, false},
      {2, PerfRow::Core, 0, false},            {3, PerfRow::Accumulation, 0, true},
      {4, PerfRow::Switching, 0, false},       {5, PerfRow::State, 0, false},
      {6, PerfRow::ProcessSelector, 0, true},  {7, PerfRow::CodeSelector, 0, true},
      {8, PerfRow::MaxPerformance, 0, false},  {10, PerfRow::MinPerformance, 0, false},
      {11, PerfRow::Core, 1, false},           {12, PerfRow::Accumulation, 1, true},
      {13, PerfRow::Switching, 1, false},      {19, PerfRow::MinPerformance, 1, false},
      {20, PerfRow::Core, 2, false},           {25, PerfRow::CodeSelector, 2, true},
      {28, PerfRow::MinPerformance, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PerfRowKind(c.row), c.kind) << c.row;
    EXPECT_EQ(PerfRowBlock(c.row), c.block) << c.row;
    EXPECT_EQ(PerfRowEditable(c.row), c.editable) << c.row;
    // PerfBlockRow is the inverse mapping; it is checked just for rows that belong to a block.
    if (c.block >= 0) {
      EXPECT_EQ(PerfBlockRow(c.block, c.kind), c.row);
    }
  }
}

TEST(PerfParams, RefreshTextsAndIntervals) {
  // The index counts steps of 200 ms starting from one step, so index 4 means 5 * 200 = 1000 ms.
  EXPECT_EQ(RefreshText(0), "0.2s");
  EXPECT_EQ(RefreshIntervalMs(0), 200);
  EXPECT_EQ(RefreshText(4), "1.0s");
  EXPECT_EQ(RefreshText(9), "2.0s");
  EXPECT_EQ(RefreshIntervalMs(9), 2000);
}

TEST(PerfParams, TypedAccumulation) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t units;
  };
  // Input is in microseconds and the result in hundredths of one, with a point or a comma as the
  // decimal mark. 2684354.55 gives 268435455, the largest 28-bit value. 0.001 is valid input that
  // comes out as 0 units, so a caller has to deal with zero itself.
  const Case cases[] = {
      {"250", true, 25000},       {"12.5", true, 1250},       {"0,5", true, 50},
      {"0.001", true, 0},         {"2684354.55", true, 0x0FFFFFFF},
      {"2684354.56", false, 0},   // one unit more than the 28-bit field holds
      {"abc", false, 0},          {"1e3", false, 0},          {"-5", false, 0},
      {".", false, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto v = ParseAccumulation(c.text, &error);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.units) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(PerfParams, CellTexts) {
  EXPECT_EQ(PerformanceText(250, 10000), "0.025");
  // 12.3456 loses its fourth decimal while 0.0007 below keeps it, so the limit is on significant
  // digits and not on decimals.
  EXPECT_EQ(PerformanceText(123456, 10000), "12.346");
  EXPECT_EQ(PerformanceText(7, 0), "0.0007");  // 0 divides as the default
  EXPECT_EQ(AccumulationText(25000), "250");
  EXPECT_EQ(AccumulationText(1250), "12.5");
  EXPECT_EQ(SelectorText(0x35), "000035");
}

// Bundles a PerfMonitor with what it works on. The monitor is declared last, so the log, settings
// and idle flag exist before it and outlive it. Tests change settings and idle after construction
// and the monitor sees it. The idle callback holds this object's address, so a Monitor must not be
// copied or moved.
struct Monitor {
  explicit Monitor(Link& link) : monitor(link, log, settings, [this] { return idle; }) {}
  MessageLog log;
  PerfMonitorSettings settings;
  bool idle = true;
  PerfMonitor monitor;
};

TEST(PerfParams, ASetUpTheTargetRefusesOrDoesNotAnswerIsNotDone) {
  struct Case {
    const char* name;
    bool refuse;
    bool drop;
    Outcome::Kind kind;
  };
  const Case cases[] = {
      {"taken", false, false, Outcome::Kind::Done},
      {"refused (ER)", true, false, Outcome::Kind::Refused},
      {"not answered", false, true, Outcome::Kind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink sim;
    // A refused write before it: its refusal must not stand for what follows.
    sim.target->setRefusedWords({"WO"});
    const uint8_t byte = 0;
    sim.link.WriteObject(3, 0x70, 1, CpuRoute(), &byte);
    // Makes sure a refusal is really on record; without it the later cases would not show that an
    // old refusal is kept out of a new outcome.
    ASSERT_TRUE(sim.link.lastWriteRefused());
    sim.target->setRefusedWords(c.refuse ? std::vector<std::string>{"WO"} : std::vector<std::string>{});
    // A lost reply has to end as Failed, distinct from Refused, where the target did answer.
    if (c.drop) sim.target->dropNextReply("WO");
    const Outcome o = WritePerfParams(sim.link, CpuRoute(), PerfSettings{});
    EXPECT_EQ(o.kind, c.kind) << o.verdict();
    if (!o.done()) {
      EXPECT_EQ(o.step, "WO");
    }
  }
}

TEST(PerfMonitor, ShowWritesEveryCpuRoutedAfterTheFirstAndFillsTheBlocks) {
  SimLink sim;
  Monitor m(sim.link);
  m.settings.cpus[5].accumulation = 25000;
  m.settings.cpus[5].stateMask = 3;
  m.settings.cpus[5].switchingIncluded = true;
  m.settings.cpus[5].processSelector = 0x35;
  m.monitor.show({1, 2, 5});
  EXPECT_EQ(m.monitor.rowCount(), 29);
  EXPECT_EQ(m.monitor.cell(0, 20), "Core");
  EXPECT_EQ(m.monitor.cell(1, 20), "05");
  EXPECT_EQ(m.monitor.cell(1, 21), "250");
  EXPECT_EQ(m.monitor.cell(1, 22), "Yes");
  EXPECT_EQ(m.monitor.cell(1, 23), "Interrupt");
  EXPECT_EQ(m.monitor.cell(1, 24), "000035");
  EXPECT_EQ(m.monitor.cell(1, 26), "0");
  EXPECT_EQ(m.monitor.cell(0, 3), "Accumulation time, \xC2\xB5s");
  const auto writes = sim.linesStartingWith("WO");
  ASSERT_EQ(writes.size(), 3u);
  std::vector<uint8_t> routedTo;
  // 0 stands for a line sent without routing, as it is for the first CPU in the list. Data lines
  // are received as well, hence the filter on WO.
  for (const auto& r : sim.target->received())
    if (r.kind == sim::Received::Kind::Line && r.text.rfind("WO", 0) == 0) routedTo.push_back(r.routed ? r.cpu : 0);
  EXPECT_EQ(routedTo, (std::vector<uint8_t>{0, 2, 5}));
  const auto regs = sim.target->world().cpu(5)->systemRegisters();
  EXPECT_EQ(Le32(regs, 0x74), 0x35u);
  EXPECT_EQ(Le32(regs, 0x78), 0xB00061A8u);
  EXPECT_EQ(Le32(sim.target->world().cpu(1)->systemRegisters(), 0x78), 10000u);
  // Once show() has written a CPU its settings no longer count as changed.
  for (uint8_t c : {1, 2, 5}) EXPECT_FALSE(m.settings.cpus[c].dirty);
}

TEST(PerfMonitor, DoubleClickOnTheSecondBlocksSwitchingRowWritesThatCpuRouted) {
  ScriptedLink s;
  Monitor m(s.link);
  PerfSettings one, five;
  // Commands are expected in exactly this order. The first CPU is addressed directly; the second
  // gets a prefix of @, two digits for the CPU and four hexadecimal digits for the length. The WO
  // line has 22 characters with its carriage return, hence 0016.
  s.channel->expect("WO 000003 00000070 12\r", "WO 000003 00000070 12\r\r\n\x9B").expect(WriteData(one), "OK\x9B");
  s.channel->expect("@050016WO 000003 00000070 12\r", "WO 000003 00000070 12\r\r\n\x9B")
      .expect("@050024" + WriteData(five), "OK\x9B");
  m.monitor.show({1, 5});
  EXPECT_EQ(m.monitor.cell(1, 13), "No");
  // The script above already holds the text built from the old value, so changing the setting here
  // affects just the next expectation. Its last data byte becomes 80, the switching bit.
  five.switchingIncluded = true;
  s.channel->expect("@050016WO 000003 00000070 12\r", "WO 000003 00000070 12\r\r\n\x9B")
      .expect("@050024" + WriteData(five), "OK\x9B");
  // Row 13 lies in the second block: (13 - 2) / 9 = 1, remainder 2 for switching.
  EXPECT_EQ(m.monitor.doubleClick(13), PerfMonitor::DoubleClick::Switching);
  EXPECT_TRUE(s.channel->done());
  EXPECT_TRUE(m.settings.cpus[5].switchingIncluded);
  EXPECT_FALSE(m.settings.cpus[1].switchingIncluded);
  EXPECT_EQ(m.monitor.cell(1, 13), "Yes");
  EXPECT_EQ(m.monitor.doubleClick(12), PerfMonitor::DoubleClick::Nothing);
  EXPECT_EQ(m.monitor.doubleClick(0), PerfMonitor::DoubleClick::StayOnTop);
  EXPECT_TRUE(m.monitor.stayOnTop());
  EXPECT_EQ(m.monitor.cell(1, 0), "Yes");
}

TEST(PerfMonitor, TickSendsNothingWhileTheLinkIsBusy) {
  ScriptedLink s;
  Monitor m(s.link);
  s.channel->expect("WO 000003 00000070 12\r", "WO 000003 00000070 12\r\r\n\x9B").expect(WriteData(m.settings.cpus[1]), "OK\x9B");
  s.channel->expect("@020016WO 000003 00000070 12\r", "WO 000003 00000070 12\r\r\n\x9B")
      .expect("@020024" + WriteData(m.settings.cpus[2]), "OK\x9B");
  m.monitor.show({1, 2});
  m.idle = false;
  std::vector<bool> updated;
  EXPECT_FALSE(m.monitor.tick(&updated));  // an unexpected write would fail the test
  // A skipped tick still sizes the list, one false per CPU, so a caller can index it without
  // checking the return value.
  EXPECT_EQ(updated, (std::vector<bool>{false, false}));
  EXPECT_EQ(m.monitor.graph(0).position(), 0);

  m.idle = true;
  // Average 175, minimum 100, maximum 250 for CPU 01; CPU 02 does not answer.
  s.channel->expect("GP \r", GpReply(175, (uint64_t{250} << 32) | 100));
  s.channel->expect("@020004GP \r", "");
  // One CPU without an answer does not fail the tick. The list tells which graphs moved on, and
  // just the CPU that answered adds a record.
  EXPECT_TRUE(m.monitor.tick(&updated));
  EXPECT_EQ(updated, (std::vector<bool>{true, false}));
  EXPECT_EQ(m.monitor.cell(1, 8), "0.025");
  EXPECT_EQ(m.monitor.cell(1, 9), "0.0175");
  EXPECT_EQ(m.monitor.cell(1, 10), "0.01");
  EXPECT_EQ(m.monitor.cell(1, 17), "0");  // a failed GP leaves the cells
  EXPECT_EQ(m.monitor.graph(0).position(), 1);
  EXPECT_EQ(m.monitor.graph(1).position(), 0);
  EXPECT_EQ(m.monitor.graph(0).counter(PerfGraph::Max, 0), 250u);
  ASSERT_EQ(m.monitor.records().size(), 1u);
  EXPECT_TRUE(s.channel->done());
}

TEST(PerfMonitor, TypedAccumulationIsWrittenWhenTheNextCellIsSelected) {
  SimLink sim;
  Monitor m(sim.link);
  m.monitor.show({1, 2});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.monitor.tick());
  EXPECT_GT(m.monitor.graph(1).position(), 0);
  const size_t writesBefore = sim.linesStartingWith("WO").size();

  // Called as the text grows with each key. Every step is valid and stored, but writing each one
  // would send 2 and 25 to the target on the way to 250, so the CPU is marked as pending.
  EXPECT_FALSE(m.monitor.setEditText(12, "2").has_value());
  EXPECT_FALSE(m.monitor.setEditText(12, "25").has_value());
  EXPECT_FALSE(m.monitor.setEditText(12, "250").has_value());
  EXPECT_EQ(m.settings.cpus[2].accumulation, 25000u);
  EXPECT_EQ(m.monitor.cell(1, 12), "250");
  EXPECT_EQ(m.monitor.pendingCpu(), std::optional<uint8_t>(2));
  EXPECT_EQ(sim.linesStartingWith("WO").size(), writesBefore);  // not yet

  // Row 16 is the code selector of the same CPU: leaving the cell is enough to send the pending
  // write, even within one block.
  m.monitor.selectCell(16);
  EXPECT_FALSE(m.monitor.pendingCpu().has_value());
  EXPECT_EQ(sim.linesStartingWith("WO").size(), writesBefore + 1);
  EXPECT_EQ(Le32(sim.target->world().cpu(2)->systemRegisters(), 0x78), 25000u);
  // Every graph starts again, also the one whose CPU did not change.
  EXPECT_EQ(m.monitor.graph(0).position(), 0);
  EXPECT_EQ(m.monitor.graph(1).position(), 0);
}

TEST(PerfMonitor, RefusedTypingKeepsTheSetting) {
  SimLink sim;
  Monitor m(sim.link);
  m.monitor.show({1, 2});
  const struct {
    // 2684355 would be 268435500 units, above the limit of 268435455; the other two are not plain
    // numbers. In each case the old value stays in both the setting and the cell.
    const char* text;
  } refused[] = {{"2684355"}, {"12x"}, {"-1"}};
  for (const auto& r : refused) {
    const auto error = m.monitor.setEditText(3, r.text);
    ASSERT_TRUE(error.has_value()) << r.text;
    EXPECT_EQ(m.settings.cpus[1].accumulation, 10000u);
    EXPECT_EQ(m.monitor.cell(1, 3), "100");
    EXPECT_FALSE(m.monitor.pendingCpu().has_value());
  }
  // Zero is ignored; the selectors take hexadecimal without checks.
  EXPECT_FALSE(m.monitor.setEditText(3, "0.001").has_value());
  EXPECT_EQ(m.settings.cpus[1].accumulation, 10000u);
  EXPECT_FALSE(m.monitor.setEditText(6, "3a").has_value());
  EXPECT_EQ(m.settings.cpus[1].processSelector, 0x3Au);
  EXPECT_FALSE(m.monitor.setEditText(7, "1F2").has_value());
  EXPECT_EQ(m.settings.cpus[1].codeSelector, 0x1F2u);
  EXPECT_FALSE(m.monitor.setEditText(8, "5").has_value());  // not an editable row
}

TEST(PerfMonitor, DropDownListsForRefreshAndState) {
  SimLink sim;
  Monitor m(sim.link);
  m.monitor.show({1, 2});
  // Selecting a cell with a list remembers its row, and comboExit() applies the choice to that row
  // and forgets it. The two calls belong together in this order.
  auto list = m.monitor.selectCell(1);
  EXPECT_EQ(list.row, 1);
  ASSERT_EQ(list.items.size(), 10u);
  EXPECT_EQ(list.items.front(), "0.2s");
  EXPECT_EQ(list.items.back(), "2.0s");
  EXPECT_EQ(list.selected, 1);
  EXPECT_TRUE(m.monitor.comboExit(9));
  EXPECT_EQ(m.monitor.timerIntervalMs(), 2000);
  EXPECT_EQ(m.monitor.cell(1, 1), "2.0s");
  EXPECT_FALSE(m.monitor.comboExit(3));  // no row remembered: nothing changes
  EXPECT_EQ(m.settings.refreshIndex, 9);

  // Row 14 is the state row of the second block: (14 - 2) / 9 = 1, remainder 3.
  list = m.monitor.selectCell(14);
  EXPECT_EQ(list.row, 14);
  EXPECT_EQ(list.items, (std::vector<std::string>{"Ever", "Sleep state", "Exception", "Interrupt", "System messages",
                                                  "Regular messages"}));
  const size_t before = sim.linesStartingWith("WO").size();
  m.monitor.comboExit(3);
  EXPECT_EQ(m.settings.cpus[2].stateMask, 3);
  EXPECT_EQ(m.monitor.cell(1, 14), "Interrupt");
  EXPECT_EQ(sim.linesStartingWith("WO").size(), before + 1);
  // Switching is off for this CPU, so bit 31 is clear and the top four bits are the state alone.
  EXPECT_EQ(Le32(sim.target->world().cpu(2)->systemRegisters(), 0x78) >> 28, 3u);
  EXPECT_EQ(m.monitor.selectCell(3).row, -1);
}

TEST(PerfMonitor, AFailedWriteIsLoggedWithItsCpu) {
  SimLink sim;
  Monitor m(sim.link);
  m.monitor.show({1, 7});  // the world has no CPU 07: the routed write gets no answer
  EXPECT_NE(m.log.text().find("Performance monitor: the settings of CPU 07 could not be written"), std::string::npos);
  EXPECT_EQ(m.log.text().find("CPU 01"), std::string::npos);
  // The mark is cleared although the write failed; the log entry is what remains of the failure.
  EXPECT_FALSE(m.settings.cpus[7].dirty);
}

TEST(PerfMonitor, UnusableStoredValuesAreSettledAndLogged) {
  SimLink sim;
  Monitor m(sim.link);
  m.settings.cpus[2].accumulation = 0;
  // One more than 28 bits can hold. Packed as it stands it would turn into 0, just like the
  // setting of CPU 02.
  m.settings.cpus[5].accumulation = 0x10000000;
  m.settings.cpus[9].accumulation = 0;  // not listed: left alone
  m.settings.refreshIndex = 12;
  m.monitor.show({1, 2, 5});
  EXPECT_EQ(m.settings.cpus[2].accumulation, 10000u);
  EXPECT_EQ(m.settings.cpus[5].accumulation, 10000u);
  EXPECT_EQ(m.settings.cpus[9].accumulation, 0u);
  // An index past the end is moved to the last entry, whereas a bad accumulation goes back to the
  // default.
  EXPECT_EQ(m.settings.refreshIndex, 9);
  EXPECT_NE(m.log.text().find("CPU 02 has an accumulation time of 0; using 100 \xC2\xB5s"), std::string::npos);
  EXPECT_NE(m.log.text().find("CPU 05"), std::string::npos);
  EXPECT_NE(m.log.text().find("refresh index 12"), std::string::npos);
  EXPECT_TRUE(m.monitor.tick());
  EXPECT_EQ(m.monitor.cell(1, 11 + 1), "100");
}

TEST(PerfMonitor, BitmapFileNamesAppendTheCpuNumberAndStopAtCpuZero) {
  SimLink sim;
  Monitor m(sim.link);
  m.monitor.show({1, 5});
  const auto names = m.monitor.bitmapFileNames("perf.bmp");
  ASSERT_EQ(names.size(), 2u);
  // The number goes after the whole name, extension included, so the files no longer end in .bmp.
  EXPECT_EQ(names[0].second, "perf.bmp1");
  EXPECT_EQ(names[1].second, "perf.bmp5");
  // The first member is the graph's index in the list, not the CPU number.
  EXPECT_EQ(names[1].first, 1u);
  m.monitor.close();
  m.monitor.show({1, 0, 5});
  // A CPU 0 ends the list: CPU 5 after it gets no name either.
  EXPECT_EQ(m.monitor.bitmapFileNames("x.bmp").size(), 1u);
  m.monitor.show({1, 0x18});
  // 0x18 is written as 24 here, while the CSV writes CPU 0x12 as 12, in hexadecimal.
  EXPECT_EQ(m.monitor.bitmapFileNames("p").back().second, "p24");  // decimal
}

TEST(PerfMonitor, CloseDropsTheGraphs) {
  SimLink sim;
  Monitor m(sim.link);
  m.monitor.show({1});
  m.monitor.close();
  EXPECT_EQ(m.monitor.graphCount(), 0u);
  // The idle callback still allows sampling, so the false comes from there being no graphs left.
  EXPECT_FALSE(m.monitor.tick());
}

TEST(PerfMonitor, CsvHoldsTimeCpuPerformanceAndCounters) {
  std::deque<PerfRecord> records;
  // Time is in milliseconds and the counters run maximum, average, minimum, unlike the GP reply,
  // which starts with the average. Each is divided by its record's own accumulation: 30000 / 20000
  // = 1.5.
  records.push_back({1500, 1, 10000, {250, 175, 100}});
  records.push_back({62, 0x12, 20000, {30000, 20000, 0}});
  EXPECT_EQ(PerfRecordsCsv(records),
            "time_s,cpu,max_performance,average_performance,min_performance,max_counter,average_counter,min_counter,"
            "accumulation\n"
            "1.500,01,0.025,0.0175,0.01,250,175,100,10000\n"
            "0.062,12,1.5,1,0,30000,20000,0,20000\n");

  SimLink sim;
  Monitor m(sim.link);
  int64_t now = 1000;
  // The clock has to be set before show(), which takes the start time: 1400 - 1000 gives 0.400.
  m.monitor.setClock([&] { return now; });
  m.monitor.show({1, 2});
  now += 400;
  ASSERT_TRUE(m.monitor.tick());
  const std::string csv = m.monitor.csv();
  EXPECT_NE(csv.find("\n0.400,01,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n0.400,02,"), std::string::npos) << csv;
}

}  // namespace
}  // namespace tv
