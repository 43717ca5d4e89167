// tessvane-cli's object browser commands against the simulated target.
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/confirm.h"
#include "link/clock.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/world_processes.h"
#include "support/cli_fixture.h"
#include "support/device_backends.h"
#include "views/radix.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;

// Runs commands through simCli and compares their output with the simulated CPUs, whose state the
// tests also read directly.
class BrowserCli : public test::SimCliTest {
 protected:
  void TearDown() override {
    // The tests pass pointers to streams on their own stack. Dropping the pointer here keeps a
    // later test from reading a stream that is gone.
    cli::setConfirmationInput(nullptr, false);
    SimCliTest::TearDown();
  }
  Result cli(std::vector<std::string> args) { return simCli(std::move(args)); }
  sim::Cpu& cpu(uint8_t n) { return *target->world().cpu(n); }
  size_t linesSent(const std::string& start) {
    size_t n = 0;
    // rfind with position 0 is a prefix test, and its bool adds 0 or 1. The space in a prefix such
    // as "RO " keeps out longer words that begin the same.
    for (const sim::Received& r : target->received()) n += r.text.rfind(start, 0) == 0;
    return n;
  }
};

TEST_F(BrowserCli, TreePrintsEachProcessWithItsChildrenIndented) {
  // The expected tree comes from the simulator's own tables, so only the names of the two active
  // processes are fixed here.
  const auto procs = sim::Processes(cpu(2));
  std::string expect;
  for (const sim::ProcessInfo& p : procs) {
    const bool active = p.name == "Relay" || p.name == "Demo16";
    expect += p.name + (active ? " [active]" : " [suspended]") + "\n";
    expect += "  PSO " + Hex(p.pso, 6) + "\n  Export table\n  Import table\n";
    // An object belongs to the process whose PSO its entry names as owner. Going up from selector
    // 0 also fixes the order in which the objects must be printed.
    for (uint32_t s = 0; s < cpu(2).descriptorTableLimit(); ++s)
      if (cpu(2).entry(s)->owner == p.pso) expect += "  Object " + Hex(s, 6) + "\n";
  }
  Result r = cli({"--cpu", "2", "tree"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, expect);

  r = cli({"--cpu", "5", "tree"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("TimerService [suspended]\n  PSO ", 0), 0u) << r.out;  // only the interrupt handlers
  EXPECT_NE(r.out.find("\nLinkService [suspended]\n"), std::string::npos) << r.out;

  // Without --cpu the command works on CPU 1. The comma at the end of the expected text closes the
  // selector, so 60 cannot pass for 605.
  r = cli({"--json", "tree"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("{\"schema\":1,\"cpu\":1,\"complete\":true,\"processes\":[{\"text\":\"Monitor [active]\","
                        "\"kind\":\"process\",\"selector\":" +
                            std::to_string(sim::Processes(cpu(1))[0].codeObject) + ",",
                        0),
            0u)
      << r.out;
  // Name and state stand apart; a process without a PSO is not created.
  EXPECT_NE(r.out.find("\"name\":\"Monitor\",\"state\":\"active\""), std::string::npos) << r.out;
  // The quote right after Logger shows that no state in brackets is added to the text; the state
  // appears only in its own field.
  EXPECT_NE(r.out.find("{\"text\":\"Logger\",\"kind\":\"process\","), std::string::npos);
  EXPECT_NE(r.out.find("\"name\":\"Logger\",\"state\":\"not_created\""), std::string::npos) << r.out;
}

TEST_F(BrowserCli, ViewsPrintOneLinePerViewLineWithTabsKept) {
  const sim::ProcessInfo monitor = sim::Processes(cpu(1))[0];
  Result r = cli({"process", Hex(monitor.codeObject, 6)});
  ASSERT_EQ(r.code, 0) << r.err;
  // The comparison covers everything before the first "Errors". If that word were absent, find
  // would give npos, the whole output would be compared and the test would fail.
  EXPECT_EQ(r.out.substr(0, r.out.find("Errors")), "Process: Monitor\n\nStarting CPL:\t\t0\nTask ID:\t\t0110\n");

  // --name replaces the name in the title; the 15 characters compared are the whole first line
  // with its newline.
  r = cli({"process", Hex(monitor.codeObject, 6), "--name", "Other"});
  EXPECT_EQ(r.out.substr(0, 15), "Process: Other\n");

  r = cli({"exports", Hex(monitor.codeObject, 6)});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 62), "Exported procedures\n\nInterrupt handler: TimerTick\n\tEntry PL: 0");

  r = cli({"imports", Hex(monitor.codeObject, 6)});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Imported procedures\n\nProcess: NetService\t\t\tEntry: Send\nEmpty entry\nProcess: Logger\t\t\tEntry: Write\n");

  r = cli({"--json", "imports", Hex(monitor.codeObject, 6)});
  // JSON adds what the plain text drops, the style of each line. The blank line is an element with
  // empty text, and tabs come as escapes.
  EXPECT_EQ(r.out.rfind("{\"schema\":1,\"view\":\"imports\",\"cpu\":1,\"selector\":" + std::to_string(monitor.codeObject) +
                            ",\"outcome\":\"done\",\"lines\":[{\"style\":\"Title\",\"text\":\"Imported procedures\"},{\"style\":\"Body\",\"text\":\"\"},"
                        "{\"style\":\"Body\",\"text\":\"Process: NetService\\t\\t\\tEntry: Send\"},",
                        0),
            0u)
      << r.out;

  r = cli({"pso", Hex(monitor.pso, 6)});
  ASSERT_EQ(r.code, 0) << r.err;
  // The 45 characters end right after 12.4, so the unit that follows is not compared here.
  EXPECT_EQ(r.out.substr(0, 45), "PSO Header information\nActivation timer:\t12.4");
  EXPECT_NE(r.out.find("\nContext frame 2 X32 mode\n"), std::string::npos);

  // A PSO view of an object that is no PSO: marked, and the exit status says so.
  r = cli({"pso", "20"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("[Shortened: "), std::string::npos);
  EXPECT_NE(r.err.find("tessvane-cli: partial at layout: "), std::string::npos) << r.err;

  r = cli({"pso", "13"});  // a free entry: nothing to read
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("tessvane-cli: failed at GL: the length of object 000013 could not be read"),
            std::string::npos)
      << r.err;
}

// A view whose read fails says at which exchange and why: failed when its
// first read did not come, partial (its text marked) when a later one did not.
TEST_F(BrowserCli, ViewsSayWhatTheirReadsCameTo) {
  target->setClock(std::make_shared<VirtualClock>());  // lost replies time out at once
  const sim::ProcessInfo monitor = sim::Processes(cpu(1))[0];
  const std::string code = Hex(monitor.codeObject, 6), pso = Hex(monitor.pso, 6);
  // The replies to each word that the connection takes before the view's own.
  target->clearRecord();
  ASSERT_EQ(cli({"connect"}).code, 0);
  // A fault counts the replies of a whole run, connection included. If connecting took two RO
  // replies, after = 1 would let three pass and cut the fourth, the view's second.
  const std::map<std::string, unsigned> connecting = {{"RO", static_cast<unsigned>(linesSent("RO "))},
                                                      {"GL", static_cast<unsigned>(linesSent("GL "))}};
  // The view's reply to `word` after `after` whole ones comes cut short.
  auto cutShort = [&](const char* word, unsigned after) {
    // Each case starts without the fault of the case before it, which could otherwise strike
    // first.
    target->clearFaults();
    sim::Fault fault;
    fault.kind = sim::FaultKind::Truncate;
    fault.keep = 5;
    fault.word = word;
    // at() throws for a word not counted above, so a case with a new word needs an entry in
    // connecting.
    fault.after = connecting.at(word) + after;
    target->injectFault(fault);
  };
  struct Case {
    std::vector<std::string> args;
    const char* word;  // the reply cut short
    unsigned after;    // replies to `word` that come whole first
    std::string verdict;
    bool shortened;  // the text shown ends in the mark
  };
  // Failed does not mean silent: process still prints its title and the mark, while pso prints
  // nothing. For exports the first RO brings the count and the second the table at 80h, so after =
  // 1 hits the table. With blocks of 16 bytes, two whole replies give the 32 in "32 of".
  const Case cases[] = {
      {{"process", code, "--name", "M"}, "RO", 0, "failed at RO: the code object's bytes 0000004Ch to 0000007Fh", true},
      {{"exports", code}, "RO", 1, "partial at RO: the code object's bytes 00000080h to ", true},
      {{"imports", code}, "GL", 0, "partial at GL: the length of code object " + code, true},
      {{"pso", pso}, "GL", 0, "failed at GL: the length of object " + pso, false},
      {{"pso", pso}, "RO", 0, "failed at RO: nothing of the PSO's ", false},
      // In blocks of 16 bytes: the first two came.
      {{"--block-size", "16", "pso", pso}, "RO", 2, "partial at RO (32 of ", true},
  };
  for (const Case& c : cases) {
    std::string run;
    for (const std::string& a : c.args) run += a + " ";
    SCOPED_TRACE(run + "with " + c.word + " cut short after " + std::to_string(c.after));
    cutShort(c.word, c.after);
    const Result r = cli(c.args);
    EXPECT_EQ(r.code, 1);
    // The verdict is matched only up to where the case text stops, which leaves the rest of the
    // message open.
    EXPECT_NE(r.err.find("tessvane-cli: " + c.verdict), std::string::npos) << r.err;
    // Comparing the two bools checks both directions: the mark must be there when expected and
    // absent when not.
    EXPECT_EQ(r.out.find("[Shortened: ") != std::string::npos, c.shortened) << r.out;
  }
  // With --json the view says "partial" and the error object ends the run;
  // a view with nothing to show gives the error object alone.
  struct JsonCase {
    std::vector<std::string> args;
    const char* word;
    unsigned after;
    std::string start;
  };
  const JsonCase json[] = {
      {{"--json", "exports", code}, "RO", 1,
       "{\"schema\":1,\"view\":\"exports\",\"cpu\":1,\"selector\":" + std::to_string(monitor.codeObject) +
           ",\"outcome\":\"partial\",\"lines\":["},
      {{"--json", "pso", pso}, "GL", 0, "{\"schema\":1,\"error\":{\"message\":\"failed at GL: "},
  };
  for (const JsonCase& c : json) {
    // args[0] is --json, so args[1] names the view.
    SCOPED_TRACE(c.args[1]);
    cutShort(c.word, c.after);
    const Result r = cli(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"error\":{\"message\":"), std::string::npos) << r.out;
  }
}

TEST_F(BrowserCli, ReadWithARadixPrintsSixteenBytesALine) {
  // 37 bytes make lines of 16, 16 and 5, so the last line ends in an incomplete element for the
  // wider radixes.
  std::vector<uint8_t> bytes(37);
  ASSERT_EQ(cpu(1).readObject(sim::sel::Small, 0x10, bytes.data(), bytes.size()), sim::Access::Ok);
  struct Case {
    const char* mode;
    RadixMode radix;
  };
  for (const Case& c : {Case{"dword", RadixMode::DWord}, Case{"float64", RadixMode::Float64},
                        Case{"int32", RadixMode::Integer32}, Case{"byte", RadixMode::Byte}}) {
    // The selector and the offset are hexadecimal and the count is decimal: 20h, 10h and 37 bytes.
    Result r = cli({"read", "20", "10", "37", "--radix", c.mode});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string expect;
    for (size_t i = 0; i < bytes.size(); i += 16) {
      expect += Hex(0x10 + i, 8) + " ";
      const size_t n = std::min<size_t>(16, bytes.size() - i);
      const size_t s = ElementSize(c.radix);
      for (size_t e = 0; e < n; e += s) {
        if (e) expect += ' ';
        // The last element takes only the bytes left. In the line at 00000030, with elements of 4
        // bytes, the second starts at e = 4 and gets min(4, 5 - 4) = 1 byte.
        expect += FormatElement(c.radix, std::span<const uint8_t>(bytes).subspan(i + e, std::min(s, n - e)));
      }
      expect += "\n";
    }
    EXPECT_EQ(r.out, expect) << c.mode;
    // Bytes are the default, so leaving out --radix must give the same text.
    if (c.radix == RadixMode::Byte) {
      EXPECT_EQ(r.out, cli({"read", "20", "10", "37"}).out);
    }
  }
  // The reads above filled the record; it has to be empty for the last check to speak of this run
  // alone.
  target->clearRecord();
  Result r = cli({"read", "20", "--radix", "nibble"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--radix takes byte"), std::string::npos);
  EXPECT_TRUE(target->received().empty());  // usage errors never reach the target
}

TEST_F(BrowserCli, DeleteAsksUnlessToldYes) {
  const sim::ProcessInfo monitor = sim::Processes(cpu(1))[0];
  const uint32_t victim = monitor.pso + 7;
  // The offset 7 from the PSO depends on how the simulated world is laid out; this stops the test
  // if the selector no longer belongs to Monitor.
  ASSERT_EQ(cpu(1).entry(victim)->owner, monitor.pso);
  const std::string sel = Hex(victim, 6);

  // No terminal and no --yes: refused before anything is sent.
  cli::setConfirmationInput(nullptr, false);
  std::istringstream none;
  cli::setConfirmationInput(&none, false);
  Result r = cli({"delete", sel});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("give --yes"), std::string::npos);
  // This is the first command of the test, so an empty record means that not even the connection
  // was begun.
  EXPECT_TRUE(target->received().empty());

  std::istringstream no("n\n");
  cli::setConfirmationInput(&no, true);
  r = cli({"delete", sel});
  // Answering no is a normal end with status 0. The question goes to the error stream, which
  // leaves only the result in the output.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.find("Do you want to delete object: " + sel + "? [y/N]"), 0u) << r.err;
  EXPECT_EQ(r.out, "Object " + sel + " was not deleted.\n");
  EXPECT_EQ(linesSent("DO "), 0u);
  EXPECT_TRUE(cpu(1).objectLength(victim));

  // The answer is accepted in spite of capitals and the spaces around it.
  std::istringstream yes(" Yes \n");
  cli::setConfirmationInput(&yes, true);
  r = cli({"delete", sel});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Object " + sel + " deleted.\n");
  EXPECT_FALSE(cpu(1).objectLength(victim));
  // The carriage return ends the expected line, so this counts exactly this command with nothing
  // after the selector.
  EXPECT_EQ(linesSent("DO " + sel + "\r"), 1u);

  // --yes on a system object: sent, refused ("ER"), and still there.
  r = cli({"delete", "B", "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("refused by the target at DO"), std::string::npos) << r.err;
  EXPECT_TRUE(cpu(1).objectLength(0x0B));

  // Routed to CPU 02.
  const auto cpu2 = sim::Processes(cpu(2));
  const auto found = std::find_if(cpu2.begin(), cpu2.end(), [](const sim::ProcessInfo& p) { return p.name == "Probe"; });
  ASSERT_NE(found, cpu2.end());
  const uint32_t probe = found->codeObject;
  r = cli({"--cpu", "2", "--json", "delete", Hex(probe, 6), "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"schema\":1,\"outcome\":\"done\",\"log\":[\"Object " + Hex(probe, 6) +
                       " deleted.\"],\"cpu\":2,\"selector\":" + std::to_string(probe) +
                       ",\"deleted\":true,\"reply\":\"\\n" + "OK\\r\\n\\u009b\"}\n");
  // Deleting the code object takes its process off the list, which shows that CPU 2 was the one
  // changed.
  EXPECT_EQ(sim::Processes(cpu(2)).size(), cpu2.size() - 1);
}

}  // namespace
}  // namespace tv
