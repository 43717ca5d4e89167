/*
 * Checks the process list of the tree in three stages: the parsing of one record, the building of
 * nodes from records, active PSOs and an owner table, and the exchange that reads the records over
 * a link. The first two are plain calls on values. ProcessListExchange plays scripted replies to
 * see how whole and cut lists end, and ProcessListOnSim runs the complete build against a
 * simulated target. There the expected nodes are worked out from the target's own state, so the
 * text that went over the link is checked against its source.
 */
#include <gtest/gtest.h>

#include <memory>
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

// Plays a scripted dialogue. The link owns the channel, and the raw pointer only borrows it to add
// expectations, so it must be taken before the move and is valid while the link keeps that
// channel.
class ProcessListExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ch = std::make_unique<ScriptedChannel>();
    channel = ch.get();
    link.DeviceHandle = std::move(ch);
  }
  void TearDown() override { EXPECT_TRUE(channel->done()); }
  // A record goes out as its length in sixteen hex digits followed by the text. The length counts
  // the line end too: the 33 characters of r1 below give 0000000000000021.
  static std::string Record(const std::string& text) { return Hex(text.size(), 16) + text; }

  Link link;
  ScriptedChannel* channel = nullptr;
};

TEST_F(ProcessListExchange, RecordsAreReadOneByOneToTheZeroLength) {
  const std::string r1 = "Monitor 000034 0000000000000035\r\n";
  const std::string r2 = "Logger\t000036\t0000000000000000";
  // The reply repeats the command, then brings the records back to back with nothing between them;
  // only the lengths tell where one stops. The 0004 in the request equals the four characters of
  // "PL \r".
  channel->expect("@020004PL \r", "PL \r\n" + Record(r1) + Record(r2) + Hex(0, 16) + "\r\n\xBB");
  int checks = 0;
  const ProcessListReply reply = ReadProcessList(link, CpuRoute::Routed(0x02), [&] { ++checks; });
  EXPECT_TRUE(reply.headArrived);
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(reply.records, (std::vector<ProcessRecord>{{"Monitor", 0x34, 0x35}, {"Logger", 0x36, 0}}));
  // The callback ran once for the exchange, although two records came.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(channel->pendingInput(), 0u);  // the closing bytes were read
  EXPECT_EQ(link.eventHookCalls(), 0u);    // and not tested for the marker
}

TEST_F(ProcessListExchange, AnEmptyListAndShortRepliesEndTheList) {
  channel->expect("PL \r", "PL \r\n" + Hex(0, 16) + "\r\n\x9B");
  ProcessListReply r = ReadProcessList(link, CpuRoute());
  EXPECT_TRUE(r.headArrived && r.complete && r.records.empty());

  // Eight of the sixteen length digits come, so not even the first length can be read.
  channel->expect("PL \r", "PL \r\n00000000");  // the head comes short
  r = ReadProcessList(link, CpuRoute());
  EXPECT_FALSE(r.headArrived);
  EXPECT_FALSE(r.complete);

  // The second record is announced longer than what comes.
  channel->expect("PL \r", "PL \r\n" + Record("A 000001 0000000000000002") + Hex(100, 16) + "B 000003");
  // A hundred characters are announced and eight come: B is dropped, while A, read before it,
  // stays in the reply.
  r = ReadProcessList(link, CpuRoute());
  EXPECT_TRUE(r.headArrived);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.records, (std::vector<ProcessRecord>{{"A", 1, 2}}));

  // A length field that comes short.
  channel->expect("PL \r", "PL \r\n" + Record("A 000001 0000000000000002") + "00000");
  r = ReadProcessList(link, CpuRoute());
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.records.size(), 1u);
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
