// Process control: the command sequences byte for byte, and the processes of
// the simulated target really changing.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser/process_list.h"
#include "ops/process_control.h"
#include "settings/selectors.h"
#include "sim/world_processes.h"
#include "sysviews/sysviews_test_util.h"

namespace tv {
namespace {

using test::DumpReply;
using test::kReadyByte;

// Starts with a line feed because the echoes in the scripts end with the carriage return: the echo
// of RP 000036 plus this gives the echoed line, a line with OK and the ready byte.
const std::string kOk = "\nOK\r\n" + kReadyByte;
const std::string kEr = "\nER\r\n" + kReadyByte;

// The script fixes both sides of the exchange, so a row checks the exact bytes sent as well as
// what is made of the replies. A sequence of two commands goes on to the second once the first has
// a complete OK. A reply that breaks off gives failed, a complete one with ER gives refused, and
// neither is followed by the next command.
TEST(ProcessControl, CommandSequencesFollowTheProcessState) {
  struct Case {
    const char* name;
    std::function<ProcessCommandResult(Link&)> run;
    std::vector<std::pair<std::string, std::string>> script;
    std::vector<ProcessStep> sent;
    ProcessStep failedAt;
    Outcome::Kind kind = Outcome::Kind::Done;
  };
  // A routed command is preceded by @, the route 02 and the command's length as four hex digits,
  // carriage return included: SP 000034 makes 10 characters, so 000A, and the CP line with its
  // parameter makes 19, so 0013. The echo comes back without that prefix. Running a suspended
  // process leaves the parameter unsent, here 5, as RP carries none.
  const std::vector<Case> cases = {
      {"run suspended: RP only", [](Link& l) { return RunProcessCommand(l, CpuRoute(), 0x36, true, 5); },
       {{"RP 000036\r", "RP 000036\r" + kOk}}, {ProcessStep::Run}, ProcessStep::None},
      {"run not created: CP with the parameter as 8 digits, then RP",
       [](Link& l) { return RunProcessCommand(l, CpuRoute(), 0x38, false, ProcessParameter("1F")); },
       {{"CP 000038 0000001F\r", "CP 000038 0000001F\r" + kOk}, {"RP 000038\r", "RP 000038\r" + kOk}},
       {ProcessStep::Create, ProcessStep::Run}, ProcessStep::None},
      {"run: a short CP reply sends no RP", [](Link& l) { return RunProcessCommand(l, CpuRoute(), 0x38, false, 0); },
       {{"CP 000038 00000000\r", "CP 000038 0000"}}, {ProcessStep::Create}, ProcessStep::Create, Outcome::Kind::Failed},
      {"create suspended, routed", [](Link& l) { return CreateSuspendedProcess(l, CpuRoute::Routed(0x02), 0x36, 0xABCDEF12); },
       {{"@020013CP 000036 ABCDEF12\r", "CP 000036 ABCDEF12\r" + kOk}}, {ProcessStep::Create}, ProcessStep::None},
      {"stop", [](Link& l) { return StopProcessCommand(l, CpuRoute(), 0x34); },
       {{"SP 000034\r", "SP 000034\r" + kOk}}, {ProcessStep::Stop}, ProcessStep::None},
      {"kill suspended: KP only", [](Link& l) { return KillProcessCommand(l, CpuRoute(), 0x36, true); },
       {{"KP 000036\r", "KP 000036\r" + kOk}}, {ProcessStep::Kill}, ProcessStep::None},
      {"kill active: SP, then KP", [](Link& l) { return KillProcessCommand(l, CpuRoute(), 0x34, false); },
       {{"SP 000034\r", "SP 000034\r" + kOk}, {"KP 000034\r", "KP 000034\r" + kOk}},
       {ProcessStep::Stop, ProcessStep::Kill}, ProcessStep::None},
      {"kill active: a short SP reply sends no KP", [](Link& l) { return KillProcessCommand(l, CpuRoute(), 0x34, false); },
       {{"SP 000034\r", "SP 000034\r\nOK"}}, {ProcessStep::Stop}, ProcessStep::Stop, Outcome::Kind::Failed},
      // A complete reply that is the target's refusal ends the sequence as a refusal.
      {"run: a refused CP sends no RP", [](Link& l) { return RunProcessCommand(l, CpuRoute(), 0x38, false, 0); },
       {{"CP 000038 00000000\r", "CP 000038 00000000\r" + kEr}}, {ProcessStep::Create}, ProcessStep::Create,
       Outcome::Kind::Refused},
      {"run suspended: RP refused", [](Link& l) { return RunProcessCommand(l, CpuRoute(), 0x36, true, 5); },
       {{"RP 000036\r", "RP 000036\r" + kEr}}, {ProcessStep::Run}, ProcessStep::Run, Outcome::Kind::Refused},
      {"stop refused", [](Link& l) { return StopProcessCommand(l, CpuRoute::Routed(0x02), 0x34); },
       {{"@02000ASP 000034\r", "SP 000034\r" + kEr}}, {ProcessStep::Stop}, ProcessStep::Stop, Outcome::Kind::Refused},
      {"kill active: a refused SP sends no KP", [](Link& l) { return KillProcessCommand(l, CpuRoute(), 0x34, false); },
       {{"SP 000034\r", "SP 000034\r" + kEr}}, {ProcessStep::Stop}, ProcessStep::Stop, Outcome::Kind::Refused},
      {"kill active: KP refused after SP", [](Link& l) { return KillProcessCommand(l, CpuRoute(), 0x34, false); },
       {{"SP 000034\r", "SP 000034\r" + kOk}, {"KP 000034\r", "KP 000034\r" + kEr}},
       {ProcessStep::Stop, ProcessStep::Kill}, ProcessStep::Kill, Outcome::Kind::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedLink s;
    for (const auto& [w, r] : c.script) s.channel->expect(w, r);
    const ProcessCommandResult r = c.run(s.link);
    EXPECT_TRUE(s.channel->done());
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(r.failedAt, c.failedAt);
    EXPECT_EQ(r.outcome.kind, c.kind) << r.outcome.verdict();
    // The verdict names the command it stopped at.
    EXPECT_EQ(r.outcome.step, ProcessStepWord(c.failedAt));
  }
}

TEST(ProcessControl, MarkerOfRunAndKillFetchesEventsButNotTheStopInsideKill) {
  test::ScriptedLink s;
  // The same OK reply, but with BB as its closing byte in place of the ready byte; this is the
  // marker that leads to the event hook being called.
  const std::string event = "\nOK\r\n\xBB";
  s.channel->expect("SP 000034\r", "SP 000034\r" + event);
  s.channel->expect("KP 000034\r", "KP 000034\r" + event);
  KillProcessCommand(s.link, CpuRoute(), 0x34, false);
  // Both SP and KP ended with the marker, yet the count is 1, for KP. The counter runs on through
  // the test, so the 2 further down is one more call, for RP.
  EXPECT_EQ(s.link.eventHookCalls(), 1u);
  s.channel->expect("CP 000034 00000000\r", "CP 000034 00000000\r\nOK\r\n\xBB");  // CP has no marker test
  s.channel->expect("RP 000034\r", "RP 000034\r" + event);
  RunProcessCommand(s.link, CpuRoute(), 0x34, false, 0);
  EXPECT_EQ(s.link.eventHookCalls(), 2u);
}

TEST(ProcessControl, PassParameterWritesAtTheCurrentFrameOrNothing) {
  PredefinedSelectors selectors;
  // The chain of reads: the process's object gives the PSO's selector at 0x48, and the PSO gives
  // the stack offset at 0x34 and the stack pointer at 0x3C. Bytes come lowest first, so 00 03 00
  // 00 is 0x300 and 60 00 00 00 is 0x60, and the parameter goes to 0x300 + 0x60 + 4 = 0x364 in the
  // PSO.
  const std::string pso = "RO 000038 00000048 4\r";
  const std::string offset = "RO 000047 00000034 4\r";
  const std::string pointer = "RO 000047 0000003C 4\r";
  {
    SCOPED_TRACE("written at offset + pointer + 4");
    test::ScriptedLink s;
    s.channel->expect(pso, DumpReply(pso, test::Bytes({0x47, 0, 0, 0})));
    s.channel->expect(offset, DumpReply(offset, test::Bytes({0x00, 0x03, 0, 0})));
    s.channel->expect(pointer, DumpReply(pointer, test::Bytes({0x60, 0, 0, 0})));
    s.channel->expect("WB 000047 00000364 4\r", "WB 000047 00000364 4\r\r\n" + kReadyByte);
    s.channel->expect(" 78 56 34 12", "OK" + kReadyByte);
    const auto r = PassProcessParameter(s.link, CpuRoute(), selectors, 0x38, 0x12345678);
    EXPECT_TRUE(s.channel->done());
    EXPECT_EQ(r.what, ParameterOutcome::Written);
    EXPECT_EQ(r.offset, 0x364u);
  }
  {
    SCOPED_TRACE("the system PSO's selector: no exchange at all");
    test::ScriptedLink s;
    EXPECT_EQ(PassProcessParameter(s.link, CpuRoute(), selectors, selectors.systemPso(), 1).what,
              ParameterOutcome::SystemProcess);
    EXPECT_TRUE(s.channel->writes().empty());
  }
  {
    SCOPED_TRACE("PSO field 0: nothing more");
    test::ScriptedLink s;
    s.channel->expect(pso, DumpReply(pso, test::Bytes({0, 0, 0, 0})));
    EXPECT_EQ(PassProcessParameter(s.link, CpuRoute(), selectors, 0x38, 1).what, ParameterOutcome::NoPso);
    EXPECT_TRUE(s.channel->done());
  }
  // Two ways for a reply to fall short: a dump that breaks off after its first byte, and an echo
  // with nothing after it. Both must end without a write, because an address made from half the
  // chain would point at some other part of the PSO. The single log line has to say which read it
  // was.
  for (bool offsetFails : {true, false}) {
    SCOPED_TRACE(offsetFails ? "stack offset unreadable" : "stack pointer unreadable");
    test::ScriptedLink s;
    s.channel->expect(pso, DumpReply(pso, test::Bytes({0x47, 0, 0, 0})));
    if (offsetFails) {
      s.channel->expect(offset, offset + "RO\r\n00 ");
    } else {
      s.channel->expect(offset, DumpReply(offset, test::Bytes({0x00, 0x03, 0, 0})));
      s.channel->expect(pointer, pointer);
    }
    const auto r = PassProcessParameter(s.link, CpuRoute(), selectors, 0x38, 1);
    EXPECT_EQ(r.what, ParameterOutcome::ContextUnreadable);
    ASSERT_EQ(r.outcome.log.size(), 1u);
    EXPECT_NE(r.outcome.log[0].find(offsetFails ? "offset" : "pointer"), std::string::npos) << r.outcome.log[0];
    EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed);
    EXPECT_TRUE(s.channel->done());  // no write followed
  }
}

// The nodes run from the root down to the selected one. With the PSO selected, the process above
// it is found and a pointer to that very node is returned; a path without a process gives null.
TEST(ProcessControl, FindsTheProcessNodeAboveTheSelection) {
  TreeNode cpu{"Core 01", NodeCpu, 0, 1, {}};
  TreeNode proc{"Monitor [active]", NodeProcess, 0x34, 0x35, {}};
  TreeNode pso{"PSO 000035", NodePso, 0x35, 0, {}};
  EXPECT_EQ(FindProcessNode({&cpu, &proc, &pso}), &proc);
  EXPECT_EQ(FindProcessNode({&cpu}), nullptr);
  EXPECT_TRUE(IsSuspendedText("NetService [suspended]"));
  EXPECT_FALSE(IsSuspendedText("Monitor [active]"));
}

// The process's node as the tree builds it from the target.
std::optional<TreeNode> Node(test::SimLink& s, uint32_t sel) {
  // Asks the target again on each call, so the text shows the process's state at that moment. The
  // node is returned as a copy because the list it comes from is gone once the function ends.
  PredefinedSelectors selectors;
  for (const TreeNode& n : BuildProcessList(s.link, CpuRoute(), selectors).nodes)
    if (n.selector == sel) return n;
  return std::nullopt;
}

TEST(ProcessControlSim, ProcessesAreCreatedRunStoppedAndKilled) {
  test::SimLink s;
  sim::Cpu& cpu = *s.target->world().cpu(1);
  const uint32_t logger = sim::Processes(cpu)[2].codeObject;  // no PSO yet
  ASSERT_EQ(Node(s, logger)->text, "Logger");

  // False says that the process has not been created, so this sends CP with 0000001F and then RP.
  // The flag comes from the caller; the later calls pass what the node's text last showed.
  EXPECT_TRUE(RunProcessCommand(s.link, CpuRoute(), logger, false, 0x1F).outcome.done());
  auto node = Node(s, logger);
  EXPECT_EQ(node->text, "Logger [active]");
  ASSERT_NE(node->ref, 0u);
  const uint32_t pso = node->ref;

  // The parameter of the creation sits in the current frame; a passed one replaces it.
  auto frameParameter = [&] {
    // Follows the same path as the parameter write, but straight in the simulated memory: 52 is
    // 0x34 and 60 is 0x3C. The top byte is widened to uint32_t before the shift, since CA shifted
    // left by 24 does not fit a signed int.
    uint8_t b[4];
    EXPECT_EQ(cpu.readObject(pso, 52, b, 4), sim::Access::Ok);
    const uint32_t stack = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
    EXPECT_EQ(cpu.readObject(pso, 60, b, 4), sim::Access::Ok);
    const uint32_t pointer = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
    EXPECT_EQ(cpu.readObject(pso, stack + pointer + 4, b, 4), sim::Access::Ok);
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
  };
  EXPECT_EQ(frameParameter(), 0x1Fu);
  PredefinedSelectors selectors;
  EXPECT_EQ(PassProcessParameter(s.link, CpuRoute(), selectors, logger, 0xCAFE0001).what, ParameterOutcome::Written);
  EXPECT_EQ(frameParameter(), 0xCAFE0001u);

  EXPECT_TRUE(StopProcessCommand(s.link, CpuRoute(), logger).outcome.done());
  EXPECT_EQ(Node(s, logger)->text, "Logger [suspended]");
  EXPECT_TRUE(RunProcessCommand(s.link, CpuRoute(), logger, true, 0).outcome.done());
  EXPECT_EQ(Node(s, logger)->text, "Logger [active]");

  EXPECT_TRUE(KillProcessCommand(s.link, CpuRoute(), logger, false).outcome.done());
  node = Node(s, logger);
  EXPECT_EQ(node->text, "Logger");
  // A process without a PSO has reference 0, and the state in brackets is gone from its text as
  // well.
  EXPECT_EQ(node->ref, 0u);
  EXPECT_FALSE(cpu.objectLength(pso).has_value());  // the PSO is gone
  // Only SP and KP went out for the kill of an active process.
  const auto kills = s.linesStartingWith("KP");
  EXPECT_EQ(kills.size(), 1u);
}

TEST(ProcessControlSim, KillOfAnActiveProcessWithoutStopIsRefused) {
  test::SimLink s;
  const uint32_t monitor = sim::Processes(*s.target->world().cpu(1))[0].codeObject;
  // The suspended flag does not match this active process, so the SP is left out. The refusal then
  // has to be reported at KP, and the process must still be active afterwards.
  const ProcessCommandResult r = KillProcessCommand(s.link, CpuRoute(), monitor, true);  // KP only: the target answers ER
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Refused);
  EXPECT_EQ(r.outcome.step, "KP");
  EXPECT_EQ(Node(s, monitor)->text, "Monitor [active]");
}

}  // namespace
}  // namespace tv
