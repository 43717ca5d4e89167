// tessvane-cli's process and storage commands against the simulated target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/confirm.h"
#include "link/text_parse.h"
#include "sim/flash.h"
#include "sim/world_processes.h"
#include "support/cli_fixture.h"

namespace tv {
namespace {

using Result = test::CliResult;

// Runs whole command lines against the simulated target, then judges them by exit code, by the
// text in out and err, and by what the target recorded. The target and its record last for the
// whole test, so each command starts from the state the one before it left, and the order of the
// steps matters.
class OpsCli : public test::SimCliTest {
 protected:
  // The confirmation input is a pointer to this fixture's own stream, kept outside the fixture. It
  // has to be reset here, or it would dangle once the fixture is destroyed and reach into the next
  // test.
  void TearDown() override {
    cli::setConfirmationInput(nullptr, false);
    SimCliTest::TearDown();
  }
  Result cli(std::vector<std::string> args) { return simCli(std::move(args)); }
  // Answers the next questions with `text`, as a terminal or not.
  void answer(const std::string& text, bool terminal) {
    input_.str(text);
    // str() replaces the text but keeps the stream state. An earlier command that read to the end
    // leaves eofbit set, and without clear() every later answer would read as empty.
    input_.clear();
    cli::setConfirmationInput(&input_, terminal);
  }
  sim::Cpu& cpu(uint8_t n) { return *target->world().cpu(n); }
  std::string file(const std::string& name) { return (dir / name).string(); }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts the recorded commands that begin with `start`. The count runs from the beginning of the
  // test and is not reset between commands, so expectations compare totals.
  size_t sent(const std::string& start) {
    size_t n = 0;
    for (const sim::Received& r : target->received()) n += r.text.rfind(start, 0) == 0;
    return n;
  }

 private:
  std::istringstream input_;
};

TEST_F(OpsCli, ProcessCommandsChangeTheProcessAndPrintItsLine) {
  const std::string logger = Hex(sim::Processes(cpu(1))[2].codeObject, 6);
  Result r = cli({"create", logger, "--param", "1F"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Logger [suspended]\n");
  // The parameter goes out padded to eight hex digits: 1F becomes 0000001F.
  EXPECT_EQ(sent("CP " + logger + " 0000001F\r"), 1u);

  r = cli({"create", logger});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("already has the PSO"), std::string::npos) << r.err;

  r = cli({"run", logger, "--param", "5"});  // suspended: RP only
  EXPECT_EQ(r.out, "Logger [active]\n");
  // Still the one CP from the create above, so run did not create the process a second time.
  EXPECT_EQ(sent("CP "), 1u);

  r = cli({"param", logger, "ABCD"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Parameter 0000ABCD written to PSO"), std::string::npos) << r.err;

  // Exit code 2 stands for a command refused because of how it was called, 1 for one that the
  // state of the target rules out, as with the second create above.
  r = cli({"stop", logger});  // not a terminal, no --yes
  EXPECT_EQ(r.code, 2);
  answer("n\n", true);
  r = cli({"stop", logger});
  EXPECT_EQ(r.code, 0);
  // Covers both attempts: the one refused for want of a terminal and the one answered with n.
  // Declining counts as a normal end, hence the exit code 0.
  EXPECT_EQ(sent("SP "), 0u);
  EXPECT_NE(r.err.find("Do You wanna to stop the process ? [y/N]"), std::string::npos) << r.err;
  answer("y\n", true);
  r = cli({"kill", logger});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Logger\n");
  EXPECT_EQ(sent("SP "), 1u);  // kill stops an active process first
  EXPECT_EQ(sent("KP "), 1u);

  r = cli({"run", "7777"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no process of CPU 01 has the code object 007777"), std::string::npos);
  EXPECT_EQ(cli({"run", "12", "--param", "XYZ"}).code, 2);
}

TEST_F(OpsCli, ProcessCommandsFollowTheChosenCpu) {
  const std::string probe = Hex(sim::Processes(cpu(2))[1].codeObject, 6);
  const Result r = cli({"--cpu", "02", "run", probe});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Probe [active]\n");
  bool routed = false;
  // The record keeps the route apart from the text, so the command is compared without its routing
  // prefix. Both must hold in the same entry: RP for this process, and routed.
  for (const sim::Received& rec : target->received()) routed |= rec.routed && rec.text == "RP " + probe + "\r";
  EXPECT_TRUE(routed);
}

TEST_F(OpsCli, ObjectsGoToFilesAndBack) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the command opens it.
  std::ofstream(file("in.bin"), std::ios::binary) << std::string(3000, 'q');
  Result r = cli({"load-object", file("in.bin"), "--dpl", "1", "--net", "--task", "2A"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The selector is chosen at run time, so it is taken from the output. The next check then proves
  // that the output holds those six digits and a newline, nothing else.
  const uint32_t sel = static_cast<uint32_t>(HexToInt64(r.out.substr(0, 6)));
  EXPECT_EQ(r.out, Hex(sel, 6) + "\n");
  EXPECT_EQ(cpu(1).entry(sel)->typeByte, 0x76);  // object, DPL 1, readable, writable, network access
  EXPECT_EQ(cpu(1).entry(sel)->taskId, 0x2A);

  // An object that does not take writes cannot be loaded: refused before
  // anything is sent, so no empty object is left behind.
  const size_t createsBefore = sent("CO ");
  r = cli({"load-object", file("in.bin"), "--no-write"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--no-write"), std::string::npos) << r.err;
  EXPECT_EQ(sent("CO "), createsBefore);

  r = cli({"--binary", "save-object", Hex(sel, 6), file("out.bin")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The object is longer than the file it came from: 3008 is 188 times 16, the next multiple of 16
  // after 3000. Only the first 3000 bytes are therefore compared.
  EXPECT_EQ(r.out, "3008 bytes was saved in file " + file("out.bin") + "\n");
  EXPECT_EQ(read(file("out.bin")).substr(0, 3000), std::string(3000, 'q'));

  r = cli({"save-memory", "1FFFFFFFFF80", "8", file("dtr.bin")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read(file("dtr.bin")).size(), 8u);

  struct Bad {
    std::vector<std::string> args;
    int code;
  } bad[] = {
      {{"save-memory", "1000", "abc", file("x")}, 2},
      {{"save-memory", "1000", "0", file("x")}, 2},
      {{"save-memory", "10000000000000", "16", file("x")}, 2},
      {{"load-object", file("missing.bin")}, 2},
      {{"load-object", file("in.bin"), "--dpl", "4"}, 2},
      {{"save-object", "20", (dir / "no" / "such" / "file").string()}, 2},
  };
  for (const Bad& b : bad) {
    r = cli(b.args);
    EXPECT_EQ(r.code, b.code) << b.args[0] << " " << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(OpsCli, FlashFilesAndTheSecurityCode) {
  Result r = cli({"flash", "put", "20", "small"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "File small saved, 1024 bytes\n");
  r = cli({"flash", "ls"});
  EXPECT_EQ(r.out, "small\n");
  r = cli({"flash", "load", "small"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("File small loaded into object "), std::string::npos);
  EXPECT_EQ(cli({"flash", "rm", "small"}).code, 2);  // would ask, no terminal
  r = cli({"flash", "rm", "small", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cli({"flash", "ls"}).out, "");
  EXPECT_EQ(cli({"flash", "rm", "nothing", "--yes"}).code, 1);
  EXPECT_EQ(cli({"flash", "load", "nothing"}).code, 1);

  cli({"flash", "put", "20", "again"});
  // Unlike the yes or no questions, the security code is accepted from input that is not a
  // terminal.
  answer("wrong\n", false);
  r = cli({"--trace", "flash", "erase"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Wrong security code"), std::string::npos);
  EXPECT_EQ(r.err.find("wrong"), std::string::npos) << r.err;  // the trace shows no code
  EXPECT_EQ(r.out.find("wrong"), std::string::npos) << r.out;
  answer(std::string(sim::kFlashSecurityCode) + "\n", false);
  r = cli({"flash", "erase"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Flash erased\n");
  EXPECT_EQ(cli({"flash", "ls"}).out, "");
  answer("", false);
  EXPECT_EQ(cli({"flash", "erase"}).code, 2);  // no code at all: nothing sent
  // One EA for the wrong code and one for the right one; the empty input added none.
  EXPECT_EQ(sent("EA "), 2u);
}

TEST_F(OpsCli, AutorunShowAndSetRoundTrip) {
  Result r = cli({"autorun", "show"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Process name\tCPU\tParameter\tRun\n");
  // The short forms 1 and 17 are deliberate: they must come back as 01 and 00000017.
  std::ofstream(file("list.tsv")) << "Process name\tCPU\tParameter\tRun\nMonitor\t1\t17\tYes\nCalc\t02\t00001000\tNo\n";
  EXPECT_EQ(cli({"autorun", "set", file("list.tsv")}).code, 2);  // would ask, no terminal
  r = cli({"--cpu", "02", "autorun", "set", file("list.tsv"), "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("+ Monitor\t01\t00000017\tYes\n"), std::string::npos) << r.out;
  r = cli({"--cpu", "02", "autorun", "show"});  // always the attached CPU's
  EXPECT_EQ(r.out, "Process name\tCPU\tParameter\tRun\nMonitor\t01\t00000017\tYes\nCalc\t02\t00001000\tNo\n");

  // Each line breaks one rule, and the message must name it. The last literal is split because a
  // hex escape takes every hex digit that follows, so the A would become part of it.
  struct Bad {
    std::string line;
    std::string message;
  } bad[] = {
      {std::string(57, 'n') + "\t01\t0\tYes\n", "57 characters"},
      {"A\t01\t0\tMaybe\n", "Yes or No"},
      {"A\t100\t0\tYes\n", "CPU"},
      {"A\t01\t0\n", "four"},
      {"\xFF" "A\t01\t0\tYes\n", "byte FFh"},  // would end the list on the target
  };
  for (const Bad& b : bad) {
    // Opening the file truncates it, so each round tests its own line alone. The header line may
    // be absent, as in one.tsv below.
    std::ofstream(file("bad.tsv")) << b.line;
    r = cli({"autorun", "set", file("bad.tsv"), "--yes"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
  // A flash that does not take the program is reported, not passed as written.
  sim::Fault f;
  // Here the reply to a WO is cut short, not dropped. The list itself is valid, so the exit code 1
  // comes from the failed write and not from parsing.
  f.kind = sim::FaultKind::Truncate;
  f.keep = 1;
  f.word = "WO";
  f.part = sim::ReplyPart::Data;
  target->setRecurringFault(f, 6);
  std::ofstream(file("one.tsv")) << "Other\t01\t0\tNo\n";
  r = cli({"autorun", "set", file("one.tsv"), "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Autorun block not written"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tv
