#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/process_list.h"
#include "link/link.h"
#include "link/text_parse.h"
#include "settings/selectors.h"
#include "sim/sim_channel.h"
#include "sim/world_processes.h"
#include "support/scripted_channel.h"

namespace tv {
namespace {

using test::ScriptedChannel;

// The state comes last, after the children, so that nodes other than processes can leave it at
// None.
TreeNode Node(std::string text, int kind, uint32_t selector = 0, uint32_t ref = 0, std::vector<TreeNode> children = {},
              ProcessState state = ProcessState::None) {
  TreeNode n;
  n.text = std::move(text);
  n.kind = static_cast<NodeKind>(kind);
  n.selector = selector;
  n.ref = ref;
  n.state = state;
  n.children = std::move(children);
  return n;
}

// A process node in its state.
TreeNode Process(std::string text, ProcessState state, uint32_t selector = 0, uint32_t ref = 0,
                 std::vector<TreeNode> children = {}) {
  return Node(std::move(text), NodeProcess, selector, ref, std::move(children), state);
}

// Spaces, a tab or a run of tabs separate the fields, and both numbers are hexadecimal of varying
// width: 3A and 000034 are both read. Whatever follows the second number is ignored, the line end
// included.
TEST(ProcessRecord, RecordsParseIntoNameCodeAndPso) {
  struct Case {
    const char* text;
    ProcessRecord expect;
  };
  const Case cases[] = {
      {"Monitor 000034 0000000000000035\r\n", {"Monitor", 0x34, 0x35}},
      {"Calc\t3A\t\t000000000000003B", {"Calc", 0x3A, 0x3B}},
      {"Logger 000036 0000000000000000", {"Logger", 0x36, 0}},
      {"Big 000001 FFFFFFFF12345678 trailing text", {"Big", 1, 0x12345678}},  // the low 32 bits
      {"Short 000001 12", {"Short", 1, 0x12}},
      {"", {"", 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProcessRecord(c.text), c.expect) << c.text;
}

TEST(ProcessNodes, ProcessesGetTheirStateTablesAndOwnedObjectsInOrder) {
  const std::vector<ProcessRecord> records = {{"Monitor", 0x34, 0x35}, {"Logger", 0x36, 0}, {"Calc", 0x3A, 0x3B}};
  // Indexed by object selector; the value is the PSO selector of the owner. The entries are filled
  // out of order below, yet the children must come in ascending selector order, 3Ch before 41h.
  std::vector<uint32_t> owners(0x50, 0);
  owners[0x41] = 0x35;
  owners[0x3C] = 0x35;
  owners[0x44] = 0x3B;
  owners[0x20] = 0x99;  // owned by no listed process
  // An owner of 0 means none. Logger's PSO is also 0, so matching the two would hand it every
  // unowned object; it must stay without children.
  owners[0x30] = 0;
  // Only PSO 35h is in the active set, so Calc with PSO 3Bh becomes suspended, while Logger
  // without a PSO counts as not created.
  const std::vector<TreeNode> nodes = BuildProcessNodes(records, {0x35}, owners);
  const std::vector<TreeNode> expect = {
      Process("Monitor [active]", ProcessState::Active, 0x34, 0x35,
              {Node("PSO 000035", NodePso, 0x35), Node("Export table", NodeExportTable),
               Node("Import table", NodeImportTable), Node("Object 00003C", NodeOwnedObject, 0x3C, 0x35),
               Node("Object 000041", NodeOwnedObject, 0x41, 0x35)}),
      Process("Logger", ProcessState::NotCreated, 0x36, 0),
      Process("Calc [suspended]", ProcessState::Suspended, 0x3A, 0x3B,
              {Node("PSO 00003B", NodePso, 0x3B), Node("Export table", NodeExportTable),
               Node("Import table", NodeImportTable), Node("Object 000044", NodeOwnedObject, 0x44, 0x3B)}),
  };
  EXPECT_EQ(nodes, expect);
  // Without records the owner table adds nothing: the result is the single placeholder, not an
  // empty list.
  EXPECT_EQ(BuildProcessNodes({}, {}, owners), std::vector<TreeNode>{PlaceholderNode()});
  // A PSO selector wider than six digits keeps all its digits.
  EXPECT_EQ(BuildProcessNodes({{"W", 1, 0x1234567}}, {}, {}).front().children.front().text, "PSO 1234567");
}

TEST(ProcessRecord, RecordsAreCheckedAsTheProtocolLaysThemOut) {
  struct Case {
    std::string text;
    std::optional<ProcessRecord> expect;  // nullopt: not a record
  };
  const std::string longest(kProcessNameMax, 'N');
  const Case cases[] = {
      {"Monitor 000034 0000000000000035\r\n", ProcessRecord{"Monitor", 0x34, 0x35}},
      {"M 000001 0000000000000000\r\n", ProcessRecord{"M", 1, 0}},
      {"a_B9~ 0000ab 00000000000000fe\r\n", ProcessRecord{"a_B9~", 0xAB, 0xFE}},
      {"a.b 0000ab 00000000000000fe\r\n", std::nullopt},  // "." stands alone as a token: two words
      {"Calc:2 00003A 000000000000003B\r\n", std::nullopt},
      {"Big 000001 FFFFFFFF12345678\r\n", ProcessRecord{"Big", 1, 0x12345678}},  // the low 32 bits
      {longest + " 000002 0000000000000003\r\n", ProcessRecord{longest, 2, 3}},
      {longest + "N 000002 0000000000000003\r\n", std::nullopt},  // a name too long for any record
      {" 000002 0000000000000003\r\n", std::nullopt},             // no name
      {"Calc\t00003A\t000000000000003B\r\n", std::nullopt},       // tabs, not blanks
      {"Calc 00003A 000000000000003B", std::nullopt},             // no CR LF
      {"Calc 00003A 000000000000003B\n\r", std::nullopt},
      {"Calc 3A 000000000000003B\r\n", std::nullopt},             // the code selector in 2 digits
      {"Calc 00003A 3B\r\n", std::nullopt},
      {"Calc 00003G 000000000000003B\r\n", std::nullopt},
      {"Calc 00003A 000000000000003B \r\n", std::nullopt},        // something after the PSO selector
      {"Ca c 00003A 000000000000003B\r\n", std::nullopt},         // a blank in the name
      {std::string("Ca\x01") + "c 00003A 000000000000003B\r\n", std::nullopt},
      {"Ca\xC3\xA9 00003A 000000000000003B\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    ProcessRecord got{"untouched", 7, 7};
    const std::string why = CheckProcessRecord(c.text, got);
    if (c.expect) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(got, *c.expect) << c.text;
    } else {
      EXPECT_NE(why, "") << c.text;
      EXPECT_EQ(got, (ProcessRecord{"untouched", 7, 7})) << c.text;
    }
  }
}

// A record as the target sends it, its length field in front.
std::string Record(const std::string& name, uint32_t code, uint32_t pso) {
  const std::string text = name + " " + Hex(code, 6) + " " + Hex(pso, 16) + "\r\n";
  return Hex(text.size(), 16) + text;
}
const std::string kEndOfList = Hex(0, 16) + "\r\n\x9B";
// The DTR of a table at 8000h with `entries` entries, as "RR" answers it.
std::string DtrReply(uint32_t entries) {
  const std::string c = "RR 1FFFFFFFFF80 8\r";
  const uint8_t dtr[8] = {0x00, 0x04, 0, 0, 0, static_cast<uint8_t>(entries), static_cast<uint8_t>(entries >> 8),
                          static_cast<uint8_t>(entries >> 16)};
  std::string r = c + "RR\r\n";
  for (uint8_t b : dtr) r += Hex(b, 2) + " ";
  return r + "\r\n>\x9B";
}

class ProcessListExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ch = std::make_unique<ScriptedChannel>();
    channel = ch.get();
    link.DeviceHandle = std::move(ch);
  }
  void TearDown() override { EXPECT_TRUE(channel->done()); }
  // Forgets what a garbled reply left on the line, as the next receiver check would.
  void drain() {
    std::vector<uint8_t> rest(channel->pendingInput());
    channel->read(rest.data(), rest.size());
  }
  // Most scripts give the list its table, as a caller that read it does.
  static constexpr uint32_t kTable = 0x100;

  Link link;
  ScriptedChannel* channel = nullptr;
};

TEST_F(ProcessListExchange, RecordsAreReadOneByOneToTheZeroLength) {
  channel->expect("@020004PL \r", "PL \r\n" + Record("Monitor", 0x34, 0x35) + Record("Logger", 0x36, 0) + kEndOfList);
  int checks = 0;
  const ProcessListReply reply = ReadProcessList(link, CpuRoute::Routed(0x02), [&] { ++checks; }, kTable);
  EXPECT_TRUE(reply.headArrived);
  EXPECT_TRUE(reply.complete);
  EXPECT_FALSE(reply.garbled);
  EXPECT_EQ(reply.problem, "");
  EXPECT_EQ(reply.records, (std::vector<ProcessRecord>{{"Monitor", 0x34, 0x35}, {"Logger", 0x36, 0}}));
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(channel->pendingInput(), 0u);  // the closing bytes were read
  EXPECT_EQ(link.eventHookCalls(), 0u);    // and not tested for the marker
  EXPECT_FALSE(link.lastFailure().failed());
}

TEST_F(ProcessListExchange, AnEmptyListAndShortRepliesEndTheList) {
  channel->expect("PL \r", "PL \r\n" + kEndOfList);
  ProcessListReply r = ReadProcessList(link, CpuRoute(), {}, kTable);
  EXPECT_TRUE(r.headArrived && r.complete && r.records.empty());

  channel->expect("PL \r", "PL \r\n00000000");  // the head comes short
  r = ReadProcessList(link, CpuRoute(), {}, kTable);
  EXPECT_FALSE(r.headArrived);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(link.lastFailure().fault, LinkFault::NoReply);

  // The second record is announced longer than what comes.
  link.clearLastFailure();
  channel->expect("PL \r", "PL \r\n" + Record("A", 1, 2) + Hex(40, 16) + "B 000003");
  r = ReadProcessList(link, CpuRoute(), {}, kTable);
  EXPECT_TRUE(r.headArrived);
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.garbled);
  EXPECT_EQ(r.records, (std::vector<ProcessRecord>{{"A", 1, 2}}));
  EXPECT_EQ(link.lastFailure().fault, LinkFault::NoReply);
  EXPECT_EQ(link.lastFailure().command, "PL");
  EXPECT_NE(r.problem.find("record 2 came short"), std::string::npos) << r.problem;

  // A length field that comes short.
  link.clearLastFailure();
  channel->expect("PL \r", "PL \r\n" + Record("A", 1, 2) + "00000");
  r = ReadProcessList(link, CpuRoute(), {}, kTable);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.records.size(), 1u);
  EXPECT_EQ(link.lastFailure().fault, LinkFault::NoReply);
}

// Whatever is not a record as the protocol lays it out ends the list as a
// garbled reply: the records before it stay, nothing after it is taken, and
// the closing bytes are not read (they could not be placed).
TEST_F(ProcessListExchange, GarbledRepliesEndTheListWithTheRecordsBefore) {
  struct Case {
    const char* what;
    std::string after;    // the reply after the first (good) record
    const char* problem;  // part of what the reply says is wrong
  };
  const std::string tail = kEndOfList;
  const Case cases[] = {
      {"a length that is not hexadecimal", "000000000000001G" + tail, "not 16 hexadecimal digits"},
      {"a length with a blank", "               1" + tail, "not 16 hexadecimal digits"},
      {"a record too short for any name", Hex(26, 16) + " 000003 0000000000000000\r\n" + tail, "announced as 26 bytes"},
      {"a record longer than any name makes it", Hex(90, 16) + std::string(64, 'N') + " 000003 0000000000000000\r\n" + tail,
       "announced as 90 bytes"},
      {"a length past every buffer", "7FFFFFFFFFFFFFFF" + tail, "announced as"},
      {"tabs for blanks", Hex(31, 16) + "Beta\t000041\t0000000000000140\r\n" + tail, "record 2: "},
      {"no CR LF", Hex(31, 16) + "Beta 000041 000000000000014000" + tail, "record 2: "},
      {"a blank in the name", Hex(32, 16) + "Be ta 000041 0000000000000140\r\n" + tail, "word characters"},
      {"the null selector", Record("Beta", 0, 0x140) + tail, "code object 000000"},
      {"a code object past the table", Record("Beta", kTable, 0x140) + tail, "code object 000100"},
      {"the same process twice", Record("Alpha", 0x31, 0x120) + tail, "a second time"},
  };
  for (const Case& c : cases) {
    link.clearLastFailure();
    channel->expect("PL \r", "PL \r\n" + Record("Alpha", 0x31, 0x120) + c.after);
    const ProcessListReply r = ReadProcessList(link, CpuRoute(), {}, kTable);
    EXPECT_TRUE(r.headArrived) << c.what;
    EXPECT_FALSE(r.complete) << c.what;
    EXPECT_TRUE(r.garbled) << c.what;
    EXPECT_EQ(r.records, (std::vector<ProcessRecord>{{"Alpha", 0x31, 0x120}})) << c.what;
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.what << ": " << r.problem;
    EXPECT_EQ(link.lastFailure().fault, LinkFault::Garbled) << c.what;
    EXPECT_EQ(link.lastFailure().command, "PL") << c.what;
    EXPECT_EQ(link.lastFailure().detail, r.problem) << c.what;
    EXPECT_GT(channel->pendingInput(), 0u) << c.what << ": the rest was not taken";
    drain();
  }
  // The head itself: no line feed after the echo.
  channel->expect("PL \r", "PL \rX" + Hex(0, 16) + "\r\n\x9B");
  const ProcessListReply r = ReadProcessList(link, CpuRoute(), {}, kTable);
  EXPECT_TRUE(r.headArrived);
  EXPECT_TRUE(r.garbled);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(link.lastFailure().fault, LinkFault::Garbled);
}

// Without a table from the caller the list is held to the DTR's: a table of
// four entries holds at most three processes (entry 0 is the null selector).
TEST_F(ProcessListExchange, TheListIsHeldToTheDescriptorTableOfTheDtr) {
  const std::string three = Record("A", 1, 0) + Record("B", 2, 0) + Record("C", 3, 0);
  channel->expect("@050012RR 1FFFFFFFFF80 8\r", DtrReply(4));
  channel->expect("@050004PL \r", "PL \r\n" + three + kEndOfList);
  ProcessListReply r = ReadProcessList(link, CpuRoute::Routed(5));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.maxRecords, 3u);
  EXPECT_EQ(r.records.size(), 3u);

  channel->expect("RR 1FFFFFFFFF80 8\r", DtrReply(4));
  channel->expect("PL \r", "PL \r\n" + three + Record("D", 1, 0) + kEndOfList);
  r = ReadProcessList(link, CpuRoute());
  EXPECT_FALSE(r.complete);
  EXPECT_TRUE(r.garbled);
  EXPECT_EQ(r.records.size(), 3u);
  EXPECT_NE(r.problem.find("past 3 processes"), std::string::npos) << r.problem;
  drain();

  // A DTR that cannot be read: the largest table a DTR can describe, and the
  // failed read leaves no fault behind a list that came whole.
  link.clearLastFailure();
  channel->expect("RR 1FFFFFFFFF80 8\r", "RR 1FFFFFFFFF80 8\r\r\nError\r\n\x9B");
  channel->expect("PL \r", "PL \r\n" + three + kEndOfList);
  r = ReadProcessList(link, CpuRoute());
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.maxRecords, kLargestDescriptorTable - 1);
  EXPECT_FALSE(link.lastFailure().failed()) << link.lastFailure().text();
}

// A target whose "PL" never ends: every record well formed, each naming a
// code object of its own. The list stops at the bound the table sets, having
// taken no more than that many records off the line.
class EndlessProcessList : public Channel {
 public:
  explicit EndlessProcessList(uint32_t entries) : entries_(entries) {}
  bool open() override { return true; }
  bool isOpen() const override { return true; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int, int) override {}
  size_t queueCount() override { return pending_.size() - at_; }
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = 0;
    while (k < n) {
      if (at_ == pending_.size()) {
        if (!endless_) break;
        // The next record: the selectors cycle through the table, so the
        // list only ever repeats after the bound.
        ++records_;
        pending_ = Record("P" + std::to_string(records_), 1 + static_cast<uint32_t>((records_ - 1) % (entries_ - 1)), 0);
        at_ = 0;
      }
      dst[k++] = static_cast<uint8_t>(pending_[at_++]);
    }
    taken_ += k;
    return k;
  }
  size_t write(const uint8_t* src, size_t n) override {
    const std::string line(reinterpret_cast<const char*>(src), n);
    if (line == "RR 1FFFFFFFFF80 8\r") {
      pending_ = DtrReply(entries_);
    } else if (line == "PL \r") {
      pending_ = "PL \r\n";
      endless_ = true;
    }
    at_ = 0;
    return n;
  }
  bool alive() override { return true; }
  void close() override {}
  std::string id() const override { return "endless"; }

  uint64_t records() const { return records_; }
  uint64_t taken() const { return taken_; }

 private:
  uint32_t entries_;
  std::string pending_;
  size_t at_ = 0;
  bool endless_ = false;
  uint64_t records_ = 0, taken_ = 0;
};

TEST(EndlessProcessListTest, EndsAtTheBoundOfTheTable) {
  for (const uint32_t entries : {256u, 65536u}) {
    Link link;
    auto ch = std::make_unique<EndlessProcessList>(entries);
    EndlessProcessList* channel = ch.get();
    link.DeviceHandle = std::move(ch);
    const ProcessListReply r = ReadProcessList(link, CpuRoute());
    EXPECT_TRUE(r.headArrived) << entries;
    EXPECT_FALSE(r.complete) << entries;
    EXPECT_TRUE(r.garbled) << entries;
    ASSERT_EQ(r.records.size(), entries - 1) << entries;
    EXPECT_EQ(r.records.back(), (ProcessRecord{"P" + std::to_string(entries - 1), entries - 1, 0})) << entries;
    EXPECT_EQ(link.lastFailure().fault, LinkFault::Garbled) << entries;
    // The records of the list and the length of the one past it, no more.
    EXPECT_EQ(channel->records(), entries) << entries;
    EXPECT_LT(channel->taken(), uint64_t{entries} * (16 + kProcessRecordMax) + 100) << entries;
  }
}

// The last argument of both functions is the CPU that needs no prefix. An empty route therefore
// stands for CPU 1 here, and a routed one matches only the CPU it names.
TEST(TreeRules, SetCcGivesTheRoutingPrefixOfTheNodesCpu) {
  EXPECT_EQ(PrefixForCpu(1, 1).text(), "");
  EXPECT_EQ(PrefixForCpu(2, 1).text(), "@02");
  EXPECT_EQ(PrefixForCpu(0xAB, 1).text(), "@AB");
  struct Case {
    CpuRoute prefix;
    uint32_t cpu;
    bool black;
  };
  const Case cases[] = {{CpuRoute(), 1, true},
                        {CpuRoute(), 2, false},
                        {CpuRoute::Routed(2), 2, true},
                        {CpuRoute::Routed(2), 1, false},
                        {CpuRoute::Routed(5), 2, false}};
  for (const Case& c : cases) EXPECT_EQ(NodeOfCurrentCpu(c.prefix, c.cpu, 1), c.black) << c.prefix << c.cpu;
}

// ----- against the simulated target -----

class ProcessListOnSim : public ::testing::Test {
 protected:
  // The reset comes before the target is fetched, so that no test starts from a world another one
  // changed. A failed open ends the set-up fatally, and the test body is then not run.
  void SetUp() override {
    sim::resetSharedTargets();
    target = sim::sharedTarget("sim");
    link.DeviceHandle = sim::makeSimChannel(target);
    ASSERT_TRUE(link.DeviceHandle->open());
  }
  // The nodes the tree must show, from the world's own state.
  std::vector<TreeNode> Expected(uint8_t cpuNumber) {
    // The number must be that of a CPU in the world, as the result is dereferenced at once.
    const sim::Cpu& cpu = *target->world().cpu(cpuNumber);
    const auto active = sim::ActiveProcesses(cpu);
    std::vector<TreeNode> out;
    for (const sim::ProcessInfo& p : sim::Processes(cpu)) {
      // Each process starts as not created; one whose PSO is 0 keeps that state, its bare name and
      // no children.
      TreeNode n = Process(p.name, ProcessState::NotCreated, p.codeObject, p.pso);
      if (p.pso) {
        const bool isActive = std::find(active.begin(), active.end(), p.pso) != active.end();
        n.text += isActive ? " [active]" : " [suspended]";
        n.state = isActive ? ProcessState::Active : ProcessState::Suspended;
        n.children = {Node("PSO " + Hex(p.pso, 6), NodePso, p.pso), Node("Export table", NodeExportTable),
                      Node("Import table", NodeImportTable)};
        // Walking the selectors upwards gives the ascending order of owned objects that the built
        // nodes must have.
        for (uint32_t s = 0; s < cpu.descriptorTableLimit(); ++s)
          if (cpu.entry(s)->owner == p.pso) n.children.push_back(Node("Object " + Hex(s, 6), NodeOwnedObject, s, p.pso));
      }
      out.push_back(n);
    }
    if (out.empty()) out.push_back(PlaceholderNode());
    return out;
  }

  std::shared_ptr<sim::Target> target;
  Link link;
  PredefinedSelectors selectors;
};

TEST_F(ProcessListOnSim, TheTreeShowsTheWorldsProcesses) {
  const ProcessListBuild b = BuildProcessList(link, CpuRoute(), selectors);
  EXPECT_TRUE(b.reply.complete);
  EXPECT_TRUE(link.LinkIdle());
  EXPECT_EQ(b.nodes, Expected(1));
  // The standard processes: two active, one suspended, one not created; then
  // the two demonstration processes that run code; then the interrupt
  // handlers, which wait outside the process table.
  std::vector<std::string> texts;
  for (const TreeNode& n : b.nodes) texts.push_back(n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Monitor [active]", "NetService [suspended]", "Logger", "Calc [active]",
                                             "Demo16 [active]", "Demo32 [active]", "TimerService [suspended]",
                                             "LinkService [suspended]"}));
  // The PSO, the export table and the import table make three children, so Monitor must own at
  // least two objects.
  EXPECT_GE(b.nodes[0].children.size(), 5u);
  EXPECT_TRUE(b.nodes[2].children.empty());
}

TEST_F(ProcessListOnSim, AnotherCpusListGoesByItsRoute) {
  // Empties the record, so that the loop below sees just the commands of this build.
  target->clearRecord();
  const ProcessListBuild b = BuildProcessList(link, CpuRoute::Routed(0x02), selectors);
  EXPECT_EQ(b.nodes, Expected(2));
  bool routedList = false;
  for (const sim::Received& r : target->received()) {
    // Holds for every command and not just for the list: a table read sent without the prefix
    // would fetch the data of another CPU.
    EXPECT_TRUE(r.routed) << r.raw;
    routedList |= r.raw == "@020004PL \r" && r.cpu == 2;
  }
  EXPECT_TRUE(routedList);
  // CPU 05 runs nothing but its interrupt handlers.
  std::vector<std::string> texts;
  // The range is a member of a temporary; the loop's reference to it keeps the whole result alive
  // until the loop ends.
  for (const TreeNode& n : BuildProcessList(link, CpuRoute::Routed(0x05), selectors).nodes) texts.push_back(n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"TimerService [suspended]", "LinkService [suspended]"}));
}

TEST_F(ProcessListOnSim, UnreadableTablesLeaveTheListWithoutOwnersOrActiveStates) {
  selectors.setValue(SelectorRole::DescriptorTable, 0x13);  // free entries: nothing to read
  selectors.setValue(SelectorRole::ProcessTable, 0x13);
  const ProcessListBuild b = BuildProcessList(link, CpuRoute(), selectors);
  EXPECT_FALSE(b.ownersRead);
  // A process table that could not be read is unknown, not empty.
  EXPECT_FALSE(b.activeSet);
  // The list still arrives, but with no active set each process that has a PSO shows as suspended,
  // and with no owners it has just the PSO and the two table nodes. Processes without a PSO carry
  // neither and are passed over.
  for (const TreeNode& n : b.nodes) {
    if (n.ref == 0) continue;
    EXPECT_NE(n.text.find("[suspended]"), std::string::npos) << n.text;
    EXPECT_EQ(n.children.size(), 3u) << n.text;
  }
  // No system registers at all: no table.
  selectors.setValue(SelectorRole::SystemRegisters, 0x13);
  EXPECT_FALSE(ReadActiveSet(link, CpuRoute(), selectors));
}

}  // namespace
}  // namespace tv
