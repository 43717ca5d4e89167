// tessvane-cli debug and events against the simulated target.
#include <gtest/gtest.h>

#include <fstream>

#include <functional>
#include <istream>
#include <optional>
#include <streambuf>

#include "cli/confirm.h"
#include "link/text_parse.h"
#include "sim/demo_processes.h"
#include "sim/world.h"
#include "support/cli_fixture.h"
#include "support/test_paths.h"

namespace tv {
namespace {

// Standard input given line by line; `before(i)` runs just before line i is
// read, so a test can change the target between two commands.
class LineInput : public std::streambuf {
 public:
  LineInput(std::vector<std::string> lines, std::function<void(size_t)> before = {})
      : lines_(std::move(lines)), before_(std::move(before)) {}

 protected:
  int_type underflow() override {
    if (next_ >= lines_.size()) return traits_type::eof();
    if (before_) before_(next_);
    current_ = lines_[next_++] + "\n";
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::vector<std::string> lines_;
  std::function<void(size_t)> before_;
  std::string current_;
  size_t next_ = 0;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Both execution models of the simulated target: processes run as host time
// passes, or a process let go runs before the acknowledgement of the write
// that let it go.
class DebugCli : public test::SimCliTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SimCliTest::SetUp();
    sim::ExecutionRate rate = target->executor().rate();
    rate.runBeforeAcknowledge = GetParam();
    target->executor().setRate(rate);
  }
  void TearDown() override {
    cli::setConfirmationInput(nullptr, false);
    SimCliTest::TearDown();
  }
  sim::Cpu& cpu(uint8_t n) { return *target->world().cpu(n); }
  // Debugging writes code: let the simulated code object take writes.
  void makeWritable(uint8_t n, uint32_t code) {
    auto e = *cpu(n).entry(code);
    e.typeByte |= sim::kAttrWE;
    cpu(n).setEntry(code, e);
  }
  std::vector<uint8_t> code(uint8_t n, uint32_t sel) {
    std::vector<uint8_t> bytes(static_cast<size_t>(*cpu(n).objectLength(sel)));
    EXPECT_EQ(sim::Access::Ok, cpu(n).readObject(sel, 0, bytes.data(), bytes.size()));
    return bytes;
  }
  // An instruction set of 16-bit words that names none of them: every
  // instruction is two bytes shown as hexadecimal.
  std::string wordsIsa() {
    const std::string path = (dir / "words.isa").string();
    std::ofstream(path) << "INSTRUCTIONS SIZE=16\nENDOF\n";
    return path;
  }
  test::CliResult debug(std::vector<std::string> args, LineInput& input) {
    std::istream in(&input);
    cli::setConfirmationInput(&in, false);
    return simCli(std::move(args));
  }
};

TEST_P(DebugCli, SessionListsSetsBreakpointsStepsWaitsAndPutsTheCodeBack) {
  makeWritable(1, 0x36);
  const std::vector<uint8_t> original = code(1, 0x36);
  std::vector<uint32_t> stepped;
  LineInput input({"list", "break 150", "list", "step", "wait 3000", "regs", "close"}, [&](size_t i) {
    if (i == 1) {
      // The entry breakpoint stands in the code, the process was started.
      EXPECT_EQ(0x5C, code(1, 0x36)[0x148]);
      EXPECT_EQ(0x00, code(1, 0x36)[0x149]);
      EXPECT_TRUE(cpu(1).runningProcesses().count(0x36));
    }
    if (i == 4) {
      // The process reaches the breakpoint the step placed: the one new
      // breakpoint in the code besides 150h.
      const std::vector<uint8_t> now = code(1, 0x36);
      for (uint32_t at = 0; at + 1 < now.size(); ++at) {
        if (at != 0x150 && now[at] != original[at] && now[at] == 0xF0 && now[at + 1] == 0x2F) stepped.push_back(at);
      }
      ASSERT_EQ(1u, stepped.size());
      cpu(1).addBreakpointEvent({stepped[0], 0x37});
    }
  });
  auto r = debug({"debug", "36", "--isa", wordsIsa()}, input);
  ASSERT_EQ(0, r.code) << r.err;
  const auto out = lines(r.out);
  ASSERT_GE(out.size(), 10u);
  EXPECT_EQ("session 00000036\tPSO 000037\tX16\tIP 00000148", out[0]);
  // The first listing: from 140h, the IP's row marked, its entry breakpoint too.
  EXPECT_EQ(0u, out[1].find("00000140\t"));
  size_t ipRow = 0;
  for (size_t i = 1; i < out.size() && out[i].rfind("breakpoint", 0) != 0; ++i)
    if (out[i].find("\t>*") != std::string::npos) ipRow = i;
  ASSERT_NE(0u, ipRow);
  EXPECT_EQ(0u, out[ipRow].find("00000148\t" + Hex(original[0x149], 2) + Hex(original[0x148], 2) + "\t"));
  EXPECT_NE(std::string::npos, r.out.find("breakpoint at 00000150 set\n"));
  EXPECT_NE(std::string::npos, r.out.find("00000150\t" + Hex(original[0x151], 2) + Hex(original[0x150], 2)));
  const size_t step = r.out.find("\nnext ");
  ASSERT_NE(std::string::npos, step) << r.out;
  const std::string stepLine = r.out.substr(step + 6, 8);
  ASSERT_EQ(1u, stepped.size());
  EXPECT_EQ(Hex(stepped[0], 8), stepLine);
  EXPECT_NE(std::string::npos, r.out.find("\n" + stepLine + "\nRegister\tValue\tSize"));
  EXPECT_NE(std::string::npos, r.out.find("\nclosed\n"));
  EXPECT_EQ("", r.err);
  // Closing stopped the process and put every code word back.
  EXPECT_FALSE(cpu(1).runningProcesses().count(0x36));
  EXPECT_EQ(original, code(1, 0x36));
}

TEST_P(DebugCli, RoutedX32ProcessShowsItsGridsAndEndOfInputCloses) {
  makeWritable(2, 0x36);
  const std::vector<uint8_t> original = code(2, 0x36);
  LineInput input({"regs", "adr", "csr", "wait 50"});
  auto r = debug({"--cpu", "02", "debug", "36", "--isa", wordsIsa(), "--set", "1"}, input);
  ASSERT_EQ(0, r.code) << r.err;
  const auto out = lines(r.out);
  ASSERT_EQ(1u + 33u + 9u + 2u + 1u, out.size()) << r.out;
  EXPECT_EQ(0u, out[0].find("session 02000036\tPSO 000037\tX32\tIP "));
  EXPECT_EQ("Register\tValue\tDF\tNF\tIF\tOF\tSF\tZF\tCF\tCF[15:0]", out[1]);
  EXPECT_EQ(0u, out[33].find("R31\t"));
  EXPECT_EQ("Address pair\tSelector\tOffset", out[34]);
  EXPECT_EQ(0u, out[41].find("MAR6 (ADR13:ADR12)\t00000036\t"));
  EXPECT_EQ("Process state\tMessages\tProc. switching\tInterrupts\tSys. errors\tCPL\tTask ID", out[43]);
  EXPECT_EQ("timeout", out[45]);  // Relay's code is no program: nothing is executed
  EXPECT_EQ(original, code(2, 0x36));
  // Every command went to CPU 02.
  for (const sim::Received& rec : target->received())
    if (rec.text.rfind("SP ", 0) == 0 || rec.text.rfind("RP ", 0) == 0) {
      EXPECT_EQ(2, rec.cpu);
    }
}

TEST_P(DebugCli, CodeThatCannotBePutBackIsNamedAndFailsTheRun) {
  // The simulated code object refuses writes: nothing is started, and the close says what stays.
  LineInput input({});
  auto r = debug({"debug", "36", "--isa", wordsIsa()}, input);
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("the entry breakpoint at 00000148 could not be written")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("closed; the code could not be put back at 00000148")) << r.err;
  EXPECT_FALSE(cpu(1).runningProcesses().count(0x36));
}

TEST_P(DebugCli, AKilledDemonstrationProcessIsCreatedSteppedAndLeftAsItWas) {
  // "CP" without its parameter (parameter 0) creates it again; the steps run
  // the demonstration code, and close puts every word back.
  ASSERT_EQ(0, simCli({"kill", "47", "--yes"}).code);
  const std::vector<uint8_t> original = code(1, 0x47);
  LineInput input({"step", "wait 100", "step", "wait 100", "step", "wait 100", "until 0", "break 0", "close"});
  auto r = debug({"debug", "47", "--isa", test::ExampleFile("x16.isa")}, input);
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos, r.out.find("\nclosed\n")) << r.out;
  // Each wait names the instruction the step before it went to.
  const auto out = lines(r.out);
  int waits = 0;
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    if (out[i].rfind("next ", 0) != 0) continue;
    EXPECT_EQ(out[i].substr(5), out[i + 1]) << r.out;
    ++waits;
  }
  EXPECT_EQ(3, waits) << r.out;
  bool created = false;
  for (const sim::Received& rec : target->received()) created = created || rec.text == "CP 000047\r";
  EXPECT_TRUE(created);
  // The header names the new PSO; the code after it is what it was.
  const std::vector<uint8_t> now = code(1, 0x47);
  const uint32_t start = sim::CodeStart(cpu(1), 0x47);
  ASSERT_EQ(original.size(), now.size());
  EXPECT_TRUE(std::equal(original.begin() + start, original.end(), now.begin() + start));
  EXPECT_GT(original.size(), start + 64u);
}

TEST_P(DebugCli, ABreakpointTheTargetDoesNotTakeFailsTheRun) {
  makeWritable(1, 0x36);
  const std::vector<uint8_t> original = code(1, 0x36);
  // Writes of code are refused for "break 150" only.
  LineInput input({"break 150", "close"}, [&](size_t i) {
    target->setRefusedWords(i == 0 ? std::vector<std::string>{"WO", "WB"} : std::vector<std::string>{});
  });
  const auto r = debug({"debug", "36", "--isa", wordsIsa()}, input);
  EXPECT_EQ(1, r.code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("breakpoint at 00000150 not set")) << r.out;
  EXPECT_NE(std::string::npos, r.err.find("the breakpoint at 00000150 could not be set")) << r.err;
  // The entry breakpoint was put back at the close: the code is as it was
  // but for the PSO field the target filled in.
  std::vector<uint8_t> after = code(1, 0x36);
  ASSERT_EQ(original.size(), after.size());
  EXPECT_EQ(original[0x150], after[0x150]);
  EXPECT_EQ(original[0x148], after[0x148]);
}

TEST_P(DebugCli, RefusalsAndUsageErrors) {
  LineInput input({});
  auto r = debug({"debug", "34"}, input);  // Monitor is active
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("is running")) << r.err;
  r = debug({"debug", "77"}, input);
  EXPECT_EQ(1, r.code);
  EXPECT_NE(std::string::npos, r.err.find("lists no process with code object 000077")) << r.err;
  EXPECT_EQ(2, debug({"debug"}, input).code);
  EXPECT_EQ(2, debug({"debug", "36", "--set", "1"}, input).code);
  EXPECT_EQ(2, debug({"debug", "36", "--param", "XYZ"}, input).code);
}

TEST_P(DebugCli, AScriptWithAFailedCommandFailsTheRun) {
  makeWritable(1, 0x36);
  struct Case {
    std::vector<std::string> script;
    int code;
    std::string says;  // in the output or the error output
    bool codeUnreadable = false;  // the code object does not let its bytes be read
  };
  const std::vector<Case> cases = {
      {{"help", "close"}, 0, "commands: list, regs, adr, csr, break OFFSET, run, step, until OFFSET, wait [MS], close, help"},
      {{"frobnicate", "close"}, 1, "unknown debugger command \"frobnicate\""},
      {{"break XYZ", "close"}, 1, "break takes one hexadecimal offset"},
      {{"wait soon", "close"}, 1, "wait takes a time in milliseconds"},
      {{"list", "regs", "close"}, 0, "closed"},
      // Nothing of the process could be read, so no rows either: the listing
      // says so and fails the run.
      {{"list", "close"}, 1,
       "tessvane-cli: the code rows are incomplete: failed at descriptor chain: the instruction pointer 00000000 lies "
       "past the end of the code (0 bytes)",
       true},
  };
  const sim::DescriptorEntry readable = *cpu(1).entry(0x36);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script[0]);
    if (c.codeUnreadable) {
      sim::DescriptorEntry e = readable;
      e.typeByte &= static_cast<uint8_t>(~sim::kAttrRE);
      cpu(1).setEntry(0x36, e);
    }
    LineInput input(c.script);
    const auto r = debug({"debug", "36", "--isa", wordsIsa()}, input);
    cpu(1).setEntry(0x36, readable);
    EXPECT_EQ(c.code, r.code) << r.err;
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.says)) << r.out << r.err;
  }
}

TEST_P(DebugCli, AProcessThatCouldNotBeReadOrStartedFailsTheRun) {
  makeWritable(1, 0x36);
  const std::vector<uint8_t> original = code(1, 0x36);
  struct Case {
    std::vector<std::string> refused;  // the words the target answers "ER"
    bool codeUnreadable;               // the code object does not let its bytes be read
    std::vector<std::string> script;
    std::string says;                  // the verdict on standard error
    bool psoUnreadable = false;        // the PSO does not let its bytes be read
  };
  const std::vector<Case> cases = {
      // Without its context the entry point is not known: nothing is written there.
      // The target refuses the reads of an object that is not readable.
      {{},
       false,
       {"regs", "close"},
       "tessvane-cli: refused by the target at RO: the context could not be read; the process was not started (the "
       "target answered Error)\n",
       true},
      {{"WB"}, false, {"close"},
       "tessvane-cli: refused by the target at WB: the entry breakpoint at 00000148 could not be written; the process "
       "was not started\n"},
      {{"RP"}, false, {"regs", "close"}, "tessvane-cli: refused by the target at RP: the target refused to start the process\n"},
      {{}, true, {"regs"},
       "tessvane-cli: refused by the target at RO: the PSO selector could not be read from the code object (the target "
       "answered Error)\n"},
      {{}, true, {},
       "tessvane-cli: refused by the target at RO: the PSO selector could not be read from the code object (the target "
       "answered Error)\n"},
  };
  const sim::DescriptorEntry readable = *cpu(1).entry(0x36);
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.says + (json ? " --json" : ""));
      target->setRefusedWords(c.refused);
      const sim::DescriptorEntry pso = *cpu(1).entry(0x37);
      if (c.psoUnreadable) {
        sim::DescriptorEntry e = pso;
        e.typeByte &= static_cast<uint8_t>(~sim::kAttrRE);
        cpu(1).setEntry(0x37, e);
      }
      if (c.codeUnreadable) {
        sim::DescriptorEntry e = readable;
        e.typeByte &= static_cast<uint8_t>(~sim::kAttrRE);
        cpu(1).setEntry(0x36, e);
      }
      LineInput input(c.script);
      std::vector<std::string> args = {"debug", "36", "--isa", wordsIsa()};
      if (json) args.insert(args.begin(), "--json");
      const auto r = debug(args, input);
      target->setRefusedWords({});
      cpu(1).setEntry(0x37, pso);
      cpu(1).setEntry(0x36, readable);
      EXPECT_EQ(1, r.code) << r.out << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
      EXPECT_FALSE(cpu(1).runningProcesses().count(0x36));
      // The session was closed: no breakpoint stays at the entry point.
      const std::vector<uint8_t> now = code(1, 0x36);
      EXPECT_EQ(original[0x148], now[0x148]);
      EXPECT_EQ(original[0x149], now[0x149]);
      if (json) {
        // The run ends with the error object.
        const auto out = lines(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(0u, out.back().find("{\"schema\":1,\"error\":{\"message\":")) << r.out;
        EXPECT_NE(std::string::npos, out.back().find("\"exit\":1")) << r.out;
      }
    }
  }
}

TEST_P(DebugCli, RegistersOfAContextThatDidNotComeWholeFailTheRun) {
  makeWritable(1, 0x36);
  // A hit at the entry point makes the session read its context again; one
  // "RO" reply of that read comes cut short: the first (the context stack),
  // or the fourth (the second part of the image).
  struct Case {
    const char* word;                 // the grid asked for
    bool json;
    std::optional<unsigned> cutRead;  // the RO reply of the refresh that is cut
    std::string says;                 // on standard error ("" when done)
  };
  const std::string failed =
      "tessvane-cli: the context is not current: failed at RO: the context of process 00000036 could not be read: "
      "the context stack of PSO 000037 did not come\n";
  const std::string partial =
      "tessvane-cli: the context is not current: partial at RO (340 of 596 bytes): the context of process 00000036 "
      "was read in part; the rest is as it was\n";
  const std::vector<Case> cases = {
      {"regs", false, std::nullopt, ""}, {"csr", true, std::nullopt, ""}, {"regs", false, 0, failed},
      {"adr", true, 0, failed},          {"csr", false, 3, partial},      {"regs", true, 3, partial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + (c.json ? " --json " : " ") + c.says);
    LineInput input({"wait 500", c.word, "close"}, [&](size_t i) {
      if (i != 0) return;
      cpu(1).addBreakpointEvent({0x148, 0x37});
      if (!c.cutRead) return;
      target->truncateNextReply(3, "RO", *c.cutRead);
    });
    std::vector<std::string> args = {"debug", "36", "--isa", wordsIsa()};
    if (c.json) args.insert(args.begin(), "--json");
    const auto r = debug(args, input);
    target->clearFaults();
    EXPECT_NE(std::string::npos, r.out.find(c.json ? "{\"schema\":1,\"command\":\"wait\",\"hit\":328}" : "00000148\n"))
        << r.out;
    if (c.says.empty()) {
      EXPECT_EQ(0, r.code) << r.err;
      EXPECT_EQ(std::string::npos, r.err.find("not current")) << r.err;
      continue;
    }
    EXPECT_EQ(1, r.code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    if (c.json) {
      EXPECT_NE(std::string::npos, lines(r.out).back().find("\"error\":{\"message\":\"the context is not current"))
          << r.out;
    }
  }
}

TEST_P(DebugCli, AProcessThatIsNotStoppedAtTheCloseFailsTheRun) {
  makeWritable(1, 0x36);
  const std::vector<uint8_t> original = code(1, 0x36);
  struct Case {
    bool closeCommand;  // else the end of input closes the session
    bool refuseStop;    // "SP" is answered "ER"
    bool cutStop;       // the reply to "SP" comes cut short
    std::string says;   // on standard error ("" when done)
  };
  const std::vector<Case> cases = {
      {true, false, false, ""},
      {false, false, false, ""},
      {true, true, false, "tessvane-cli: refused by the target at SP: the target refused to stop the process\n"},
      {false, true, false, "tessvane-cli: refused by the target at SP: the target refused to stop the process\n"},
      {true, false, true,
       "tessvane-cli: failed at SP: the process could not be stopped (no reply in time to SP: 3 of 16 bytes came "
       "within the read time-out)\n"},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.closeCommand ? "close" : "end of input") + (c.refuseStop ? " refused" : "") +
                   (c.cutStop ? " cut" : "") + (json ? " --json" : ""));
      LineInput input(c.closeCommand ? std::vector<std::string>{"list", "close"} : std::vector<std::string>{"list"},
                      [&](size_t i) {
                        if (i != 0) return;
                        if (c.refuseStop) target->setRefusedWords({"SP"});
                        if (c.cutStop) target->truncateNextReply(3, "SP");
                      });
      std::vector<std::string> args = {"debug", "36", "--isa", wordsIsa()};
      if (json) args.insert(args.begin(), "--json");
      const auto r = debug(args, input);
      target->setRefusedWords({});
      target->clearFaults();
      // The code is put back all the same.
      const std::vector<uint8_t> now = code(1, 0x36);
      EXPECT_EQ(original[0x148], now[0x148]);
      EXPECT_EQ(original[0x149], now[0x149]);
      if (c.says.empty()) {
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_FALSE(cpu(1).runningProcesses().count(0x36));
        continue;
      }
      EXPECT_EQ(1, r.code) << r.out << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
      if (json) {
        EXPECT_NE(std::string::npos, lines(r.out).back().find("{\"schema\":1,\"error\":{\"message\":")) << r.out;
      }
      // The process goes on where it was let go; the next case starts afresh.
      if (c.refuseStop) {
        EXPECT_TRUE(cpu(1).runningProcesses().count(0x36));
      }
      SimCliTest::TearDown();
      SetUp();
      makeWritable(1, 0x36);
    }
  }
}

TEST_P(DebugCli, AnInstructionSetThatCannotBeReadIsRefusedBeforeAnyExchange) {
  LineInput input({"close"});
  const auto r = debug({"debug", "36", "--isa", (dir / "missing.isa").string()}, input);
  EXPECT_EQ(2, r.code);
  EXPECT_NE(std::string::npos, r.err.find("missing.isa")) << r.err;
  EXPECT_TRUE(target->received().empty());
}

TEST_P(DebugCli, EventsPrintsTheLogOfEveryCpu) {
  cpu(1).addBreakpointEvent({0x148, 0x37});
  cpu(2).addBreakpointEvent({0x20, 0x35});
  cpu(2).addBreakpointEvent({0x24, 0x35});
  auto r = simCli({"events"});
  ASSERT_EQ(0, r.code) << r.err;
  EXPECT_EQ("01\t00000148\t000037\n02\t00000020\t000035\n02\t00000024\t000035\n", r.out);
  // The target handed them over.
  EXPECT_EQ("", simCli({"events"}).out);
}

INSTANTIATE_TEST_SUITE_P(ExecutionModels, DebugCli, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "BeforeTheAcknowledgement" : "AsHostTimePasses";
                         });

}  // namespace
}  // namespace tv
