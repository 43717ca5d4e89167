/*
 * Checks the core status report, the process list and the choice of view for a tree node. The view
 * tests build a ViewSession from a link and a CPU route, run one view on it and compare its
 * outcome and lines. Tests on a scripted link pin the exact command bytes and feed back fixed
 * replies. The process list test on the simulated target takes its expected lines from the
 * simulated CPU's own data. The remaining tests call the conversion functions directly, with no
 * link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/selectors.h"
#include "sim/world_processes.h"
#include "sysviews/dispatch.h"
#include "sysviews/status_views.h"
#include "sysviews_test_util.h"
#include "views/tree_nodes.h"

namespace tv {
namespace {

// Reduces report lines to their text so that they compare with plain strings. The style check is
// non-fatal: a line of another style fails the test, but its text is still returned.
std::vector<std::string> texts(const ViewLines& lines) {
  std::vector<std::string> v;
  for (const auto& l : lines) {
    EXPECT_EQ(l.style, LineStyle::Body);
    v.push_back(l.text);
  }
  return v;
}

TEST(StatusReport, TextAndLines) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
  };
  // The echoed command line and the closing ready byte or ">" are not part of the report. CR LF, a
  // lone LF and a lone CR each end one line, and text after the last line end is a line too, even
  // when empty: "\r\n\r\n" gives three empty lines. An empty report is the exception and gives no
  // lines at all.
  const Case cases[] = {
      {"", {}},
      {"GS 0\r\n", {}},
      {"GS 0\r\n\x9B", {}},
      {"GS 0\r\nA\x9B", {"A"}},
      {"GS 0\r\nCore 01\r\nState: ok\r\n\x9B", {"Core 01", "State: ok", ""}},
      {"GS 0\r\none\ntwo\rthree\x9B", {"one", "two", "three"}},
      {"GS 0\r\n\r\n\r\n>", {"", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(SplitReportLines(StatusReportText(c.reply))), c.lines) << c.reply;
}

TEST(CoreStatusView, ReadsOnceWhatComes) {
  test::ScriptedLink s;
  // \x9B stands last in its literal because a hex escape takes in every hex digit that follows it.
  s.channel->expect("GS 0\r", "GS 0\r\nFirst line\r\nSecond line\r\n\x9B");
  ViewSession session(s.link, CpuRoute());
  TextViewResult r = CoreStatusView(session);
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Done);
  EXPECT_EQ(texts(r.lines), (std::vector<std::string>{"First line", "Second line", ""}));
}

TEST(CoreStatusView, RoutedAndSilent) {
  test::ScriptedLink s;
  // The routing header is "@", two digits for the CPU and the command's length in four hex digits,
  // CR included: "GS 0\r" has 5 characters, hence 0005.
  s.channel->expect("@050005GS 0\r", "GS 0\r\n\x9B");
  ViewSession session(s.link, CpuRoute::Routed(0x05));
  TextViewResult r = CoreStatusView(session);
  // An answer that holds only the echo and the ready byte counts as a failure, not as an empty
  // report, and must still leave the link idle.
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(s.link.LinkIdle());
}

TEST(CoreStatusView, TheSimulatedCpusReport) {
  test::SimLink sim;
  for (const CpuRoute prefix : {CpuRoute(), CpuRoute::Routed(2)}) {
    ViewSession s(sim.link, prefix);
    TextViewResult r = CoreStatusView(s);
    ASSERT_EQ(r.outcome.kind, Outcome::Kind::Done) << prefix;
    const auto lines = texts(r.lines);
    // Fatal, because front() and back() below need a non-empty vector.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), prefix.attached() ? "Core 01, attached to the host link" : "Core 02, reached through core 01");
    EXPECT_EQ(lines.back(), "");  // the report ends with a line end
    bool sawInterrupts = false;
    for (const auto& l : lines) sawInterrupts |= l.rfind("Interrupts: 4 of 64 handled", 0) == 0;
    EXPECT_TRUE(sawInterrupts) << prefix;
  }
}

// ----- process list -----

std::string length16(size_t n) { return Hex(n, 16); }
// A "PL" record with its length in front.
std::string record(const std::string& text) { return length16(text.size()) + text; }

TEST(ProcessListView, ActiveAndSuspendedInReplyOrder) {
  test::ScriptedLink s;
  const std::string plr = "RO 000003 0000001E 2\r";
  // The two bytes are little-endian 1, and one four-byte table entry is read next. Where the other
  // tests answer 0 or an error, no table read follows.
  s.channel->expect(plr, test::DumpReply(plr, test::Bytes({1, 0})));
  const std::string table = "RO 00000A 00000000 4\r";
  // The entry is 140h, low byte first. It matches the last field of Beta's record, so Beta is the
  // active one.
  s.channel->expect(table, test::DumpReply(table, test::Bytes({0x40, 0x01, 0, 0})));
  s.channel->expect(test::kDtrRead, test::DtrReply(256));
  // Each record follows its length in 16 hex digits, with the CR LF counted: Alpha's text has 31
  // characters, so 1Fh. A length of zero ends the list.
  s.channel->expect("PL \r", "PL \r\n" + record("Alpha 000031 0000000000000120\r\n") +
                                 record("Beta 000041 0000000000000140\r\n") +
                                 record("Gamma 000051 0000000000000000\r\n") + length16(0) + ">\r\x9B");
  ViewSession session(s.link, CpuRoute());
  PredefinedSelectors selectors;
  ProcessListResult r = ProcessListView(session, selectors);
  EXPECT_TRUE(s.channel->done());
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Done);
  EXPECT_EQ(texts(r.lines), (std::vector<std::string>{"Alpha [suspended]", "Beta [active]"}));
  // Gamma's last field is zero, so it gets no line, yet its record is kept.
  EXPECT_EQ(r.records.size(), 3u);
  EXPECT_EQ(s.channel->pendingInput(), 0u) << "the closing bytes are read";
}

TEST(ProcessListView, NoProcessesAndNoActiveSet) {
  test::ScriptedLink s;
  const std::string plr = "RO 000003 0000001E 2\r";
  // An error here costs only the active set: the DTR read and "PL" are still sent, and the outcome
  // stays Done.
  s.channel->expect(plr, plr + "\r\nError\r\n\x9B");  // the length cannot be read
  s.channel->expect(test::kDtrRead, test::DtrReply(256));
  s.channel->expect("PL \r", "PL \r\n" + length16(0) + ">\r\x9B");
  ViewSession session(s.link, CpuRoute());
  ProcessListResult r = ProcessListView(session, PredefinedSelectors());
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Done);
  EXPECT_TRUE(r.lines.empty());
}

// A list that ends early keeps what came before it, and says why: a record
// that came short (no reply) or one that is not a record (garbled).
TEST(ProcessListView, AListThatEndsEarlyIsPartialWithItsFault) {
  struct Case {
    const char* what;
    std::string second;  // what follows the first record
    LinkFault fault;
    const char* words;
  };
  // The first case promises 40 characters and delivers 9. The other two have correct lengths but
  // bad contents: tabs in place of spaces, and selector 100h (256), which is one past the last
  // entry of the 256-entry table given by the DTR reply.
  const Case cases[] = {
      {"short", length16(40) + "Beta 0000", LinkFault::NoReply, "came short"},
      {"tabs", record("Beta\t000041\t0000000000000140\r\n") + length16(0) + ">\r\x9B", LinkFault::Garbled,
       "came garbled"},
      {"past the table", record("Beta 000100 0000000000000140\r\n") + length16(0) + ">\r\x9B", LinkFault::Garbled,
       "came garbled"},
  };
  for (const Case& c : cases) {
    test::ScriptedLink s;
    const std::string plr = "RO 000003 0000001E 2\r";
    s.channel->expect(plr, test::DumpReply(plr, test::Bytes({0, 0})));
    s.channel->expect(test::kDtrRead, test::DtrReply(256));
    s.channel->expect("PL \r", "PL \r\n" + record("Alpha 000031 0000000000000120\r\n") + c.second);
    ViewSession session(s.link, CpuRoute());
    ProcessListResult r = ProcessListView(session, PredefinedSelectors());
    SettleLinkFault(r.outcome, s.link);  // as every front end does
    EXPECT_EQ(r.outcome.kind, Outcome::Kind::Partial) << c.what;
    EXPECT_EQ(r.outcome.step, "PL") << c.what;
    EXPECT_EQ(r.outcome.fault, c.fault) << c.what;
    EXPECT_NE(r.outcome.reason.find(c.words), std::string::npos) << c.what << ": " << r.outcome.reason;
    EXPECT_NE(r.outcome.reason.find("after 1 processes"), std::string::npos) << c.what << ": " << r.outcome.reason;
    EXPECT_EQ(texts(r.lines), (std::vector<std::string>{"Alpha [suspended]"})) << c.what;
    EXPECT_TRUE(s.channel->done()) << c.what;
  }
}

TEST(ProcessListView, NoHeadNoList) {
  test::ScriptedLink s;
  const std::string plr = "RO 000003 0000001E 2\r";
  // The length in the header is hexadecimal: this read has 21 characters, hence 0015, and the DTR
  // read below has 18, hence 0012.
  s.channel->expect("@020015" + plr, test::DumpReply(plr, test::Bytes({0, 0})));
  s.channel->expect("@020012" + test::kDtrRead, test::DtrReply(256));
  // Only 4 of the 16 length digits arrive, so there is no first record to keep and the outcome is
  // Failed, where a fault after a record gives Partial.
  s.channel->expect("@020004PL \r", "PL \r\n0000");
  ViewSession session(s.link, CpuRoute::Routed(0x02));
  ProcessListResult r = ProcessListView(session, PredefinedSelectors());
  SettleLinkFault(r.outcome, s.link);
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed);
  EXPECT_EQ(r.outcome.fault, LinkFault::NoReply);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(s.link.LinkIdle());
}

// The simulated CPUs' processes: every one with a PSO, in registry order,
// "[active]" exactly when its PSO is in the process table.
TEST(ProcessListView, TheSimulatedCpusProcesses) {
  test::SimLink sim;
  for (uint8_t cpu : {1, 2, 5}) {
    // CPU 1 is the attached one and is addressed without a routing header.
    ViewSession s(sim.link, cpu == 1 ? CpuRoute() : CpuRoute::Routed(cpu));
    ProcessListResult r = ProcessListView(s, PredefinedSelectors());
    // The cast makes the message show a number; a uint8_t would be streamed as a character.
    ASSERT_EQ(r.outcome.kind, Outcome::Kind::Done) << int(cpu) << " " << r.outcome.reason;
    const sim::Cpu& c = *sim.target->world().cpu(cpu);
    const auto active = sim::ActiveProcesses(c);
    std::vector<std::string> expect;
    for (const auto& p : sim::Processes(c)) {
      if (p.pso == 0) continue;
      const bool on = std::find(active.begin(), active.end(), p.pso) != active.end();
      expect.push_back(p.name + (on ? " [active]" : " [suspended]"));
    }
    EXPECT_EQ(texts(r.lines), expect) << int(cpu);
    // Compares the whole sequence, so the order of the active PSOs counts as well.
    EXPECT_EQ(r.active, active) << int(cpu);
  }
}

TEST(DescribeProcesses, ProcessesWithoutAPsoAreLeftOut) {
  // Run and Twice share PSO 120h, so both turn active with it. NoPso has none and is dropped
  // whatever the active set holds.
  const std::vector<ProcessRecord> records = {
      {"NoPso", 0x31, 0}, {"Run", 0x32, 0x120}, {"Wait", 0x33, 0x140}, {"Twice", 0x34, 0x120}};
  EXPECT_EQ(texts(DescribeProcesses(records, {0x120})),
            (std::vector<std::string>{"Run [active]", "Wait [suspended]", "Twice [active]"}));
  EXPECT_EQ(texts(DescribeProcesses(records, {})),
            (std::vector<std::string>{"Run [suspended]", "Wait [suspended]", "Twice [suspended]"}));
}

// ----- the dispatch -----

TEST(ViewForNode, EveryKind) {
  struct Case {
    int kind;
    SystemView view;
    bool table;
    std::string_view name;
  };
  // Node kinds without a system view, and the bare numbers 7 and -2, must give None, whose name is
  // empty and which is not a table view.
  const Case cases[] = {
      {NodeCpu, SystemView::CoreStatus, false, "status"},
      {NodeSystemRegisters, SystemView::SystemRegisters, false, "regs"},
      {NodeDescriptorTable, SystemView::DescriptorTable, true, "dt"},
      {NodeInterruptTable, SystemView::InterruptTable, true, "interrupts"},
      {NodeSystemErrors, SystemView::ErrorLog, true, "errors"},
      {NodeProcesses, SystemView::ProcessList, false, "ps"},
      {NodeFiles, SystemView::None, false, ""},
      {NodePlaceholder, SystemView::None, false, ""},
      {NodeProcess, SystemView::None, false, ""},
      {NodePso, SystemView::None, false, ""},
      {NodeOwnedObject, SystemView::None, false, ""},
      {NodeExportTable, SystemView::None, false, ""},
      {NodeImportTable, SystemView::None, false, ""},
      {7, SystemView::None, false, ""},
      {-2, SystemView::None, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewForNode(c.kind), c.view) << c.kind;
    EXPECT_EQ(IsTableView(ViewForNode(c.kind)), c.table) << c.kind;
    EXPECT_EQ(SystemViewName(ViewForNode(c.kind)), c.name) << c.kind;
  }
}

}  // namespace
}  // namespace tv
