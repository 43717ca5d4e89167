#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "link/read_memory.h"
#include "sim/world.h"
#include "sysviews/descriptor_table.h"
#include "sysviews_test_util.h"

namespace tv {
namespace {

using Cells = std::array<std::string, kDescriptorColumns>;

// decode gets a bare pointer and no length, so the bytes are padded with zeros to a full 32-byte
// entry first.
DescriptorEntry entryOf(std::vector<uint8_t> bytes) {
  bytes.resize(32, 0);
  return DescriptorEntry::decode(bytes.data());
}

// Builds an entry from offset and value pairs, with zero elsewhere. Offsets must be below 32,
// since nothing checks them.
std::vector<uint8_t> raw(std::initializer_list<std::pair<size_t, uint8_t>> set) {
  std::vector<uint8_t> b(32, 0);
  for (auto [at, v] : set) b[at] = v;
  return b;
}

TEST(DescribeDescriptor, RowsOfEveryKind) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t index;
    // Cells left out of an initializer are empty strings, so the short rows also require that
    // their remaining columns are empty.
    Cells cells;
  };
  // In byte 7 the low two bits give the type, bits 2 and 3 the DPL, and bits 4, 5 and 6 RE, WE and
  // NE. 6Ah is 0110 1010: object, DPL 2, WE and NE; the missing RE leaves the leading comma. Base
  // and limits are little-endian counts of 32 bytes: 30h in byte 0 gives 600h, and 08h in byte 23
  // gives 2^27 units, printed as 100000000h. Type 0 means the null descriptor at index 0 and a
  // free entry elsewhere.
  const Case cases[] = {
      {"null descriptor", raw({}), 0, {"000000", "Null descriptor"}},
      {"free entry", raw({}), 5, {"000005", "Free entry"}},
      {"free entry keeps its other bytes to itself", raw({{0, 0x55}, {7, 0x7C}, {20, 9}, {24, 3}}), 0x1234,
       {"001234", "Free entry"}},
      {"object with WE and NE", raw({{7, 0x62}}), 1,
       {"000001", "Object", "0", ",WE,NE", "0000", "000000", "000000000000", "000000000000", "000000000000",
        "00000000", "00000000"}},
      {"DPL 2", raw({{7, 0x6A}}), 1,
       {"000001", "Object", "2", ",WE,NE", "0000", "000000", "000000000000", "000000000000", "000000000000",
        "00000000", "00000000"}},
      {"RE, WE and NE", raw({{7, 0x72}}), 1,
       {"000001", "Object", "0", "RE,WE,NE", "0000", "000000", "000000000000", "000000000000", "000000000000",
        "00000000", "00000000"}},
      {"RE only", raw({{7, 0x12}}), 1,
       {"000001", "Object", "0", "RE", "0000", "000000", "000000000000", "000000000000", "000000000000", "00000000",
        "00000000"}},
      {"stream", raw({{7, 0x43}, {8, 0x34}, {9, 0x12}, {12, 200}, {15, 0xC0}, {5, 0x01}, {6, 0x01}, {0, 0x30}}), 0x25,
       {"000025", "Stream", "0", "NE", "0101", "000000", "000000000600", "", "", "", "", "001234", "200", "64"}},
      {"stream without NE, width code 0", raw({{7, 0x0F}, {12, 7}}), 2,
       {"000002", "Stream", "3", "", "0000", "000000", "000000000000", "", "", "", "", "000000", "7", "8"}},
      {"free segment", raw({{0, 1}, {7, 0x01}, {20, 0x10}, {5, 9}, {24, 9}, {8, 1}}), 0x2C,
       {"00002C", "Free segment", "", "", "", "", "000000000020", "", "0000000200"}},
      {"object with every field", raw({{0, 0x00}, {1, 0x08}, {5, 0x01}, {6, 0x01}, {7, 0x7E}, {8, 0x21}, {12, 0x23},
                                       {16, 0x00}, {17, 0x04}, {20, 0x00}, {21, 0x08}, {24, 0x30}}),
       0x22,
       {"000022", "Object", "3", "RE,WE,NE", "0101", "000030", "000000010000", "000000008000", "000000010000",
        "00000021", "00000023"}},
      {"upper limit of 2^27 units", raw({{7, 0x32}, {23, 0x08}}), 3,
       {"000003", "Object", "0", "RE,WE", "0000", "000000", "000000000000", "000000000000", "000100000000",
        "00000000", "00000000"}},
      {"owner with a CPU byte", raw({{7, 0x32}, {24, 5}, {27, 0x01}}), 3,
       {"000003", "Object", "0", "RE,WE", "0000", "1000005", "000000000000", "000000000000", "000000000000",
        "00000000", "00000000"}},
      {"entry 0 of type object", raw({{7, 0x32}, {24, 5}}), 0,
       {"000000", "Object", "0", "RE,WE", "0000", "000005", "000000000000", "000000000000", "000000000000",
        "00000000", "00000000"}},
      {"base of 40 bits", raw({{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {7, 0x01}}), 7,
       {"000007", "Free segment", "", "", "", "", "1FFFFFFFFFE0", "", "0000000000"}},
      {"a wide selector", raw({}), 0x123456, {"123456", "Free entry"}},
  };
  for (const Case& c : cases) {
    const DescriptorEntry e = entryOf(c.bytes);
    EXPECT_EQ(DescribeDescriptor(e, c.index), c.cells) << c.what;
    // The view asks for single cells, so the function for one cell has to agree with the whole row
    // in every column.
    for (size_t col = 0; col < kDescriptorColumns; ++col)
      EXPECT_EQ(DescribeDescriptorCell(e, c.index, col), c.cells[col]) << c.what << " column " << col;
  }
}

TEST(DescribeDescriptor, TitlesAndKinds) {
  EXPECT_EQ(DescriptorTableTitles(),
            (std::vector<std::string>{"Selector", "Type", "DPL", "Attributes", "Task ID", "Owner", "Base", "Lower limit",
                                      "Upper limit", "Lower link", "Upper link", "Pointer mask", "Watchdog",
                                      "Data width"}));
  struct Case {
    uint8_t typeByte;
    uint32_t index;
    DescriptorKind kind;
  };
  // Only the low two bits of the type byte count: FCh still has type 0. The index matters for type
  // 0 alone, so 01h at index 0 is a free segment and not the null descriptor.
  const Case cases[] = {{0x00, 0, DescriptorKind::NullDescriptor},  {0xFC, 0, DescriptorKind::NullDescriptor},
                        {0x00, 1, DescriptorKind::FreeEntry},       {0x01, 0, DescriptorKind::FreeSegment},
                        {0xF2, 9, DescriptorKind::ObjectDescriptor}, {0x03, 0, DescriptorKind::StreamDescriptor}};
  for (const Case& c : cases) {
    DescriptorEntry e;
    e.typeByte = c.typeByte;
    EXPECT_EQ(KindOf(e, c.index), c.kind) << int(c.typeByte) << " @" << c.index;
  }
}

TEST(ReadMemory, CommandAndReplyLength) {
  // The address is always twelve hex digits, the count is decimal without padding, and a carriage
  // return ends the command.
  EXPECT_EQ(ReadMemoryCommand(0x1FFFFFFFFF80ull, 8), "RR 1FFFFFFFFF80 8\r");
  EXPECT_EQ(ReadMemoryCommand(0x2000, 256), "RR 000000002000 256\r");
  // The first argument is the length of the command, which the reply repeats. Every 32 bytes of
  // data take 100 characters, and 6 more frame them: 256 bytes after a 20-character command make
  // 20 + 800 + 6 = 826.
  EXPECT_EQ(ReadMemoryReplyLength(18, 8), 50u);
  for (uint32_t k = 1; k <= 8; ++k) EXPECT_EQ(ReadMemoryReplyLength(20, 32 * k), 20 + 100 * k + 6) << k;
  // The largest count fits the receive buffer with its NUL; one more does not.
  const uint32_t max = MaxReadMemoryCount();
  EXPECT_LE(ReadMemoryReplyLength(22, max) + 1, kLinkBufferSize);
  EXPECT_GT(ReadMemoryReplyLength(22, max + 1) + 1, kLinkBufferSize);
}

// Nothing is scripted on the channel, so the empty list of writes shows that both counts are
// turned down before anything is sent.
TEST(ReadMemory, RefusedCountsSendNothing) {
  test::ScriptedLink s;
  uint8_t buf[16];
  EXPECT_FALSE(ReadMemory(s.link, 0, 0, CpuRoute(), buf).complete);
  // Large enough for the refused count, so the buffer would hold the data even if the read went
  // ahead.
  std::vector<uint8_t> big(MaxReadMemoryCount() + 1);
  EXPECT_FALSE(ReadMemory(s.link, 0, MaxReadMemoryCount() + 1, CpuRoute(), big.data()).complete);
  EXPECT_TRUE(s.channel->writes().empty());
}

TEST(ReadMemory, RoutedReadExpectsTheUnroutedLength) {
  test::ScriptedLink s;
  const std::string c = "RR 1FFFFFFFFF80 8\r";
  // The prefix goes out on the line but is not part of the reply, which repeats the 18-character
  // command alone. Counting the prefix into the expected length would leave the read waiting for
  // characters that never come.
  s.channel->expect("@020012" + c, test::DumpReply(c, test::Bytes({1, 2, 3, 4, 5, 6, 7, 8})));
  uint8_t buf[8] = {};
  MemoryRead r = ReadMemory(s.link, 0x1FFFFFFFFF80ull, 8, CpuRoute::Routed(0x02), buf);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.bytes, 8u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), test::Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

// ----- the view -----

// A world whose CPU 1 has its descriptor table at 2000h with `limit` entries,
// copied from the standard table.
std::shared_ptr<sim::Target> tableAt2000(uint32_t limit) {
  auto target = sim::Target::create("single");
  sim::Cpu& cpu = *target->world().cpu(1);
  std::vector<uint8_t> entries(32 * size_t{limit});
  // Copied before the registers change, while descriptorTableAddress() still names the standard
  // table.
  cpu.readPhysical(cpu.descriptorTableAddress(), entries.data(), entries.size());
  cpu.writePhysical(0x2000, entries.data(), entries.size());
  auto r = cpu.systemRegisters();
  // The base is a little-endian count of 32-byte units: 0100h times 32 is 2000h. The limit starts
  // at byte 5 and only that byte is filled here, so the helper works for limits up to 255.
  const uint8_t dtr[8] = {0x00, 0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(limit), 0x00, 0x00};
  // Replaces just the first eight register bytes; the others keep their values from the standard
  // world.
  std::copy(dtr, dtr + 8, r.begin());
  cpu.setSystemRegisters(r);
  return target;
}

TEST(DescriptorTableView, ChunksOfEightFromTheDtrBase) {
  test::SimLink sim(tableAt2000(10));
  ViewSession s(sim.link, CpuRoute());
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Done);
  EXPECT_EQ(v.tableAddress, 0x2000u);
  EXPECT_EQ(v.limit, 10u);
  EXPECT_EQ(v.rowCount(), 10u);
  // Ten entries take a full chunk of 8 * 32 = 256 bytes at 2000h and a rest of 2 * 32 = 64 bytes
  // at 2100h. The last read is cut to the limit and does not run past the table.
  EXPECT_EQ(sim.lines(), (std::vector<std::string>{"RR 1FFFFFFFFF80 8\r", "RR 000000002000 256\r",
                                                   "RR 000000002100 64\r"}));
  EXPECT_EQ(v.exchanges, 3u);
  const sim::Cpu& cpu = *sim.target->world().cpu(1);
  for (uint32_t i = 0; i < 10; ++i) {
    uint8_t bytes[32];
    cpu.readPhysical(0x2000 + 32 * i, bytes, 32);
    for (size_t col = 0; col < kDescriptorColumns; ++col)
      EXPECT_EQ(v.cell(i, col), DescribeDescriptorCell(DescriptorEntry::decode(bytes), i, col)) << i << "/" << col;
  }
}

TEST(DescriptorTableView, TheStandardTableRowByRow) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute::Routed(0x02));
  int receiverRuns = 0;
  s.receiver = [&] { ++receiverRuns; };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  ASSERT_EQ(v.outcome.kind, Outcome::Kind::Done);
  const sim::Cpu& cpu = *sim.target->world().cpu(2);
  ASSERT_EQ(v.rowCount(), cpu.descriptorTableLimit());
  // The receiver runs once for the DTR and once per chunk, the last one rounded up: 256 rows give
  // 1 + 32 = 33.
  EXPECT_EQ(receiverRuns, 1 + static_cast<int>((v.rowCount() + 7) / 8));
  bool sawObject = false, sawStream = false, sawSegment = false;
  for (uint32_t i = 0; i < v.rowCount(); ++i) {
    uint8_t bytes[32];
    cpu.entry(i)->encode(bytes);
    const auto expect = DescribeDescriptor(DescriptorEntry::decode(bytes), i);
    for (size_t col = 0; col < kDescriptorColumns; ++col) ASSERT_EQ(v.cell(i, col), expect[col]) << i << "/" << col;
    EXPECT_EQ(v.rowState(i), RowState::Complete);
    sawObject |= expect[1] == "Object";
    sawStream |= expect[1] == "Stream";
    sawSegment |= expect[1] == "Free segment";
  }
  // Makes sure the standard table holds these three kinds; without them the comparison above could
  // pass and leave their formatting untried.
  EXPECT_TRUE(sawObject && sawStream && sawSegment);
  // Every command went to CPU 2.
  for (const auto& rec : sim.target->received()) EXPECT_EQ(rec.cpu, 2);
}

TEST(DescriptorTableView, ShortChunkFillsTheWholeEntriesAndMarksTheRest) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute());
  // The second chunk's reply stops inside its fourth entry.
  s.progress = [&](uint64_t done, uint64_t) {
    // Progress reports 8 after the first chunk, so the cut hits the second. The kept length is 20
    // for the command, 4 before the data, 300 for three whole entries and 40 of the fourth: rows 8
    // to 10 survive, 11 to 15 are lost.
    if (done == 8) sim.target->truncateNextReply(20 + 4 + 300 + 40, "RR");
    return true;
  };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  EXPECT_FALSE(v.outcome.reason.empty());
  const sim::Cpu& cpu = *sim.target->world().cpu(1);
  for (uint32_t i = 0; i < v.rowCount(); ++i) {
    const bool lost = i >= 11 && i < 16;
    EXPECT_EQ(v.rowState(i), lost ? RowState::NotRead : RowState::Complete) << i;
    if (lost) {
      // A row that was not read still shows its selector, which follows from its position; the
      // other columns stay empty.
      EXPECT_EQ(v.cell(i, 0), Hex(i, 6));
      for (size_t col = 1; col < kDescriptorColumns; ++col) EXPECT_EQ(v.cell(i, col), "") << i;
    } else {
      uint8_t bytes[32];
      cpu.entry(i)->encode(bytes);
      EXPECT_EQ(v.cell(i, 1), DescribeDescriptorCell(DescriptorEntry::decode(bytes), i, 1)) << i;
    }
  }
  EXPECT_EQ(v.markedRows(), 5u);
  // The listing went on after the short reply: every chunk was asked for.
  EXPECT_EQ(sim.linesStartingWith("RR ").size(), 1u + 256 / 8);
}

TEST(DescriptorTableView, ASilentTargetEndsTheListing) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute());
  s.progress = [&](uint64_t done, uint64_t) {
    // Two chunks have arrived by now. The fault stays in force, so the third and fourth are both
    // lost, and two silent chunks in a row end the listing.
    if (done == 16) {
      sim::Fault drop;
      drop.kind = sim::FaultKind::Drop;
      drop.word = "RR";
      sim.target->setRecurringFault(drop, 1);
    }
    return true;
  };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  // The row count follows the limit in the DTR, not the number of entries that arrived.
  EXPECT_EQ(v.rowCount(), 256u);
  // Two silent chunks, then no more commands.
  EXPECT_EQ(sim.linesStartingWith("RR ").size(), 1u + 2 + 2);
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(v.rowState(i), i < 16 ? RowState::Complete : RowState::NotRead) << i;
}

TEST(DescriptorTableView, OneSilentChunkIsMarkedAndTheListingGoesOn) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute());
  s.progress = [&](uint64_t done, uint64_t) {
    // Drops a single reply, the one for rows 24 to 31. The chunk after it answers, so the listing
    // does not give up as it does after two silent chunks in a row.
    if (done == 24) sim.target->dropNextReply("RR");
    return true;
  };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  for (uint32_t i = 0; i < 256; ++i)
    EXPECT_EQ(v.rowState(i), i >= 24 && i < 32 ? RowState::NotRead : RowState::Complete) << i;
}

TEST(DescriptorTableView, ProgressCanStopTheListing) {
  test::SimLink sim;
  ViewSession s(sim.link, CpuRoute());
  std::vector<uint64_t> reported;
  // Starts true and turns false for good once a progress call finds the link held.
  bool idleDuringBuild = true;
  // The receiver check takes and gives back a lease of its own, as the supervisor's does.
  s.receiver = [&] { BusyLease inner(sim.link); };
  s.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 256u);
    idleDuringBuild = idleDuringBuild && sim.link.LinkIdle();
    reported.push_back(done);
    // The third report returns false, which stops the listing before the fourth chunk is asked
    // for: one exchange for the DTR and three for chunks.
    return done < 24;
  };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(reported, (std::vector<uint64_t>{8, 16, 24}));
  EXPECT_FALSE(idleDuringBuild) << "LinkIdle stays clear while the listing is built";
  EXPECT_TRUE(sim.link.LinkIdle());
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  EXPECT_EQ(v.exchanges, 4u);
  EXPECT_EQ(v.rowState(23), RowState::Complete);
  EXPECT_EQ(v.rowState(24), RowState::NotRead);
  EXPECT_EQ(v.markedRows(), 256u - 24);
}

TEST(DescriptorTableView, NoDtrNoRows) {
  struct Case {
    const char* what;
    size_t keep;  // bytes of the DTR reply that come
  };
  // The whole reply has 50 characters. With 49 the read still counts as incomplete, and no table
  // address is taken from it.
  for (const Case& c : {Case{"nothing", 0}, Case{"one byte short", 49}}) {
    test::SimLink sim;
    sim.target->truncateNextReply(c.keep, "RR");
    ViewSession s(sim.link, CpuRoute());
    const DescriptorTableView v = BuildDescriptorTableView(s);
    EXPECT_EQ(v.outcome.kind, Outcome::Kind::Failed) << c.what;
    EXPECT_EQ(v.rowCount(), 0u) << c.what;
    // The titles do not depend on the read, so a failed view can still be printed with its
    // heading.
    EXPECT_EQ(v.titles()[0], "Selector");
    EXPECT_EQ(sim.lines().size(), 1u) << c.what;
    // The lease on the link has to be given back on the failing path too.
    EXPECT_TRUE(sim.link.LinkIdle());
  }
}

TEST(DescriptorTableView, ZeroLimitGivesTheTitlesOnly) {
  test::ScriptedLink s;
  const std::string c = "RR 1FFFFFFFFF80 8\r";
  // The base is 0100h units, so 2000h, and the limit bytes are zero. Nothing else is scripted: an
  // empty table is a finished view without a single read of entries.
  s.channel->expect(c, test::DumpReply(c, test::Bytes({0, 1, 0, 0, 0, 0, 0, 0})));
  ViewSession session(s.link, CpuRoute());
  const DescriptorTableView v = BuildDescriptorTableView(session);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Done);
  EXPECT_EQ(v.rowCount(), 0u);
  EXPECT_EQ(v.tableAddress, 0x2000u);
  EXPECT_TRUE(s.channel->done());
}

TEST(DescriptorTablePlacement, TheTableLiesBelowTheSystemRegisterBlock) {
  struct Case {
    uint64_t address;
    uint32_t limit;
    bool fits;
  };
  const Case cases[] = {
      {0x8000, 256, true},
      {0x8000, 0xFFFFFF, true},                     // the largest limit, low in memory
      {0, 0, true},
      {kDtrAddress - 64, 2, true},                  // ends where the register block starts
      {kDtrAddress - 64, 3, false},                 // runs into it
      {kDtrAddress, 0, true},
      {kDtrAddress, 1, false},
      {0x1FFFFFFFFFE0ull, 1, false},                // the highest base the DTR can hold
      {kDtrAddress - 0xFFFFFFull * 32, 0xFFFFFF, true},
      {kDtrAddress - 0xFFFFFFull * 32 + 32, 0xFFFFFF, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DescriptorTablePlacement(c.address, c.limit).empty(), c.fits) << Hex(c.address, 12) << " " << c.limit;
}

// A DTR that puts the table past the end of physical memory is no table: the
// view fails at once as a garbled reply, and nothing more is read.
TEST(DescriptorTableView, ATablePastTheEndOfMemoryIsAGarbledDtr) {
  test::ScriptedLink s;
  const std::string c = "RR 1FFFFFFFFF80 8\r";
  // Base FFFFFFFFFCh (1FFFFFFFFF80h, the register block itself), one entry.
  s.channel->expect(c, test::DumpReply(c, test::Bytes({0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0})));
  ViewSession session(s.link, CpuRoute());
  const DescriptorTableView v = BuildDescriptorTableView(session);
  EXPECT_TRUE(s.channel->done());
  EXPECT_EQ(s.channel->writes().size(), 1u);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Failed);
  EXPECT_EQ(v.outcome.step, "RR");
  EXPECT_EQ(v.rowCount(), 0u);
  EXPECT_EQ(s.link.lastFailure().fault, LinkFault::Garbled);
  EXPECT_NE(s.link.lastFailure().detail.find("past the end of physical memory"), std::string::npos)
      << s.link.lastFailure().detail;
}

// A DTR that claims the largest table there is costs what was read, not what
// it claims: nothing is held for a row before it comes, and a free entry (32
// zero bytes) costs nothing once it has come. The table here is the standard
// table's 256 entries followed by free memory.
TEST(DescriptorTableView, AHugeTableCostsWhatCameNotWhatItClaims) {
  auto target = sim::Target::create("single");
  sim::Cpu& cpu = *target->world().cpu(1);
  constexpr uint64_t kAt = 0x100000000ull;  // above the CPU's RAM: free memory reads as zeros
  std::vector<uint8_t> entries(32 * 256);
  cpu.readPhysical(cpu.descriptorTableAddress(), entries.data(), entries.size());
  cpu.writePhysical(kAt, entries.data(), entries.size());
  auto regs = cpu.systemRegisters();
  const uint8_t dtr[8] = {0x00, 0x00, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF};  // base 8000000h, 16777215 entries
  std::copy(dtr, dtr + 8, regs.begin());
  cpu.setSystemRegisters(regs);
  test::SimLink sim(target);
  ViewSession s(sim.link, CpuRoute());
  constexpr uint64_t kStopAt = 8192;  // a thousand reads, then the user stops the listing
  s.progress = [](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 0xFFFFFFu);
    return done < kStopAt;
  };
  const DescriptorTableView v = BuildDescriptorTableView(s);
  EXPECT_EQ(v.outcome.kind, Outcome::Kind::Partial);
  EXPECT_EQ(v.tableAddress, kAt);
  ASSERT_EQ(v.rowCount(), 0xFFFFFFu);
  EXPECT_EQ(v.markedRows(), 0xFFFFFFu - kStopAt);
  // The entries of the standard table that are not free, and one range of
  // rows read: far less than a byte per row claimed, or 32 per row read.
  size_t used = 0;
  for (size_t i = 0; i < 256; ++i)
    used += std::any_of(&entries[32 * i], &entries[32 * i + 32], [](uint8_t b) { return b != 0; });
  EXPECT_LE(v.heapBytes(), 2 * (used * 40 + 256)) << used << " entries in use";  // a vector's growth at most doubles
  EXPECT_LT(v.heapBytes(), kStopAt * 4);
  for (uint32_t i : {0u, 0x0Bu, 0x21u, 0x30u, 0xFFu, 0x100u, 0x1FFFu, 0x2000u, 0xFFFFFEu}) {
    uint8_t bytes[32] = {};
    if (i < 256) std::copy_n(&entries[32 * i], 32, bytes);
    const bool read = i < kStopAt;
    EXPECT_EQ(v.rowState(i), read ? RowState::Complete : RowState::NotRead) << i;
    for (size_t col = 0; col < kDescriptorColumns; ++col)
      EXPECT_EQ(v.cell(i, col), read ? DescribeDescriptorCell(DescriptorEntry::decode(bytes), i, col)
                                     : col == 0 ? Hex(i, 6) : "")
          << i << "/" << col;
  }
  EXPECT_EQ(v.cell(0x100, 1), "Free entry");
}

TEST(DescriptorTableView, MarkedRowsFollowEveryChangeOfTheRows) {
  // Overlapping stores and marks in any order, ranges past the end cut:
  // the count must always be the rows that are not Complete.
  struct Change {
    bool store;  // else mark not read
    size_t first;
    size_t count;
  };
  const std::vector<Change> changes = {
      {true, 0, 8}, {true, 4, 8}, {false, 2, 3}, {false, 2, 3}, {true, 1, 2}, {false, 10, 50}, {true, 18, 8},
      {true, 40, 1}, {false, 0, 1}, {true, 0, 20},
  };
  const std::vector<uint8_t> bytes(8 * kDescriptorSize, 0x11);
  DescriptorTableView view;
  view.setRows(20);
  EXPECT_EQ(view.markedRows(), 20u);
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (c.store) {
      view.storeEntries(c.first, bytes.data(), std::min<size_t>(c.count, 8));
    } else {
      view.markNotRead(c.first, c.count);
    }
    size_t notComplete = 0;
    for (size_t r = 0; r < view.rowCount(); ++r) notComplete += view.rowState(r) != RowState::Complete;
    EXPECT_EQ(view.markedRows(), notComplete) << "after change " << i;
  }
  view.setRows(5);
  EXPECT_EQ(view.markedRows(), 5u);
  // Entries stored, overwritten with zeros and with others: each row shows
  // what was stored into it last.
  std::vector<uint8_t> mixed(3 * kDescriptorSize, 0);
  mixed[7] = 0x12;                       // row 1: an object
  mixed[2 * kDescriptorSize + 7] = 0x13;  // row 3: a stream
  view.storeEntries(1, mixed.data(), 3);
  std::vector<uint8_t> zeros(kDescriptorSize, 0);
  view.storeEntries(0, mixed.data() + 2 * kDescriptorSize, 1);  // row 0: a stream
  view.storeEntries(3, zeros.data(), 1);                        // row 3: free again
  EXPECT_EQ(view.cell(0, 1), "Stream");
  EXPECT_EQ(view.cell(1, 1), "Object");
  EXPECT_EQ(view.cell(2, 1), "Free entry");
  EXPECT_EQ(view.cell(3, 1), "Free entry");
  EXPECT_EQ(view.cell(4, 1), "");
  EXPECT_EQ(view.markedRows(), 1u);
}

}  // namespace
}  // namespace tv
