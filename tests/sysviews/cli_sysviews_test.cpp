// tessvane-cli's system state commands, in-process against the shared
// simulated target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "link/clock.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/world_system.h"
#include "support/cli_fixture.h"
#include "support/device_backends.h"
#include "sysviews/descriptor_table.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

using Result = test::CliResult;

// getline drops the newline and adds no empty element after the last one, so the size is the
// number of printed lines; empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Empty fields are kept, because the column counts depend on them: "7\t\t" gives three cells, and
// an empty line gives one empty cell.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> v;
  size_t start = 0;
  // Runs one step past the last character, so that the end of the line closes the final field just
  // as a separator would.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == sep) {
      v.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return v;
}

class CliSysviewsTest : public test::SimCliTest {
 protected:
  void SetUp() override {
    SimCliTest::SetUp();
    target->setClock(std::make_shared<VirtualClock>());  // a reply that does not come costs no wall time
  }
  Result cli(std::vector<std::string> args) { return simCli(std::move(args)); }
};

TEST_F(CliSysviewsTest, TablesAreTabSeparatedWithTheTitlesFirst) {
  struct Case {
    const char* command;
    size_t columns;
    size_t rows;
    std::string firstTitle;
  };
  // The three error rows are the records the simulated CPU starts with. That case runs without
  // --keep and so clears CPU 2's log, which nothing later in this test reads.
  const Case cases[] = {{"dt", 14, 256, "Selector"}, {"interrupts", 11, 64, "Interrupt"}, {"errors", 4, 3, "Description"}};
  for (const Case& c : cases) {
    Result r = cli({"--cpu", "02", c.command});
    ASSERT_EQ(r.code, 0) << c.command << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 1 + c.rows) << c.command;
    EXPECT_EQ(split(rows[0], '\t')[0], c.firstTitle);
    for (const auto& row : rows) EXPECT_EQ(split(row, '\t').size(), c.columns) << c.command << ": " << row;
  }
  // The descriptor rows are those of CPU 2's entries.
  Result dt = cli({"--cpu", "02", "dt"});
  const auto rows = lines(dt.out);
  // The expected text comes from the world's own entries through DescribeDescriptor, so this part
  // checks reading, row order and joining rather than the wording of the cells.
  const sim::Cpu& cpu = *target->world().cpu(2);
  for (uint32_t s : {0u, 1u, 0x21u, 0x25u, 0x2Cu, 0xFFu}) {
    uint8_t bytes[32];
    cpu.entry(s)->encode(bytes);
    const auto cells = DescribeDescriptor(DescriptorEntry::decode(bytes), s);
    std::string expect;
    // The tab goes before each cell but the first, so empty cells at the end of a row still leave
    // their tabs and the column count holds.
    for (size_t i = 0; i < cells.size(); ++i) expect += (i ? "\t" : "") + cells[i];
    EXPECT_EQ(rows[1 + s], expect) << s;
  }
}

TEST_F(CliSysviewsTest, ErrorsClearWhatTheyShowUnlessKept) {
  // The call with --keep has to come first: it leaves the log as it was, so the plain call after
  // it can print the same text before clearing.
  Result kept = cli({"errors", "--keep"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(lines(kept.out).size(), 4u);
  Result shown = cli({"errors"});
  EXPECT_EQ(shown.out, kept.out);
  EXPECT_EQ(lines(shown.out)[3], "Read/Write\t11\t000008\t00000024");
  // Cleared: the next call shows the titles only, until a new error occurs.
  EXPECT_EQ(cli({"errors"}).out, "Description\tCode\tProcess\tSelector\n");
  // The fields are given as selector, process, code, while the row prints them the other way
  // round: 09, 000105, 00001234.
  sim::RecordSystemError(*target->world().cpu(1), {0x1234, 0x105, 0x09});
  EXPECT_EQ(cli({"errors"}).out, "Description\tCode\tProcess\tSelector\nObject limit\t09\t000105\t00001234\n");
  // Another CPU's log is its own.
  EXPECT_EQ(lines(cli({"--cpu", "05", "errors", "--keep"}).out).size(), 4u);
}

TEST_F(CliSysviewsTest, TextViewsPrintOneLinePerViewLine) {
  Result regs = cli({"--cpu", "05", "regs"});
  ASSERT_EQ(regs.code, 0) << regs.err;
  const auto r = lines(regs.out);
  ASSERT_EQ(r.size(), 57u);
  EXPECT_EQ(r[0], "DTR, offset 00h");
  EXPECT_EQ(r[4], "CPU Number: 05");
  Result ps = cli({"ps"});
  ASSERT_EQ(ps.code, 0) << ps.err;
  EXPECT_FALSE(ps.out.empty());
  for (const auto& line : lines(ps.out))
    EXPECT_TRUE(line.ends_with(" [active]") || line.ends_with(" [suspended]")) << line;
  Result status = cli({"status"});
  ASSERT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(lines(status.out)[0], "Core 01, attached to the host link");
}

TEST_F(CliSysviewsTest, JsonGivesStylesAndRowStates) {
  // The rfind from position 0 below is a prefix test: it returns 0 only if the output begins with
  // the given text, whatever registers follow.
  Result regs = cli({"--json", "regs"});
  ASSERT_EQ(regs.code, 0);
  // Registers by name and offset, their fields by name.
  EXPECT_EQ(regs.out.rfind("{\"schema\":1,\"view\":\"regs\",\"cpu\":1,\"outcome\":\"done\",\"registers\":[{\"name\":"
                           "\"DTR\",\"offset\":0,\"fields\":[{\"name\":\"DT Base\",\"value\":\"0000008000\"},{\"name\":"
                           "\"DT Limit\",\"value\":\"256\"}]},{\"name\":\"MPCR\",\"offset\":8,",
                           0),
            0u)
      << regs.out;
  Result errors = cli({"--json", "errors", "--keep"});
  // The run begins at slot 0, which is reported as start 64; with end 3 it covers slots 0 to 2,
  // listed newest first.
  EXPECT_NE(errors.out.find("\"start\":64,\"end\":3,\"cleared\":false,\"slots\":[2,1,0]"), std::string::npos)
      << errors.out;
  EXPECT_NE(errors.out.find("{\"cells\":[\"Read/Write\",\"11\",\"000008\",\"00000024\"],\"state\":\"complete\"}"),
            std::string::npos)
      << errors.out;
}

TEST_F(CliSysviewsTest, PartialAndFailedViewsExitWithOne) {
  // A lookup that fails: the row is printed, the exit status says so.
  sim::SetInterruptEntry(*target->world().cpu(1), 7, 0x07, 0);
  Result r = cli({"interrupts"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lines(r.out)[8], "7\t000007\t0\t\t\t\t\t\t\t\t");
  EXPECT_NE(r.err.find("1 of 64 rows incomplete"), std::string::npos) << r.err;

  // No answer to the register read at all: nothing but the titles.
  sim::Fault drop;
  drop.kind = sim::FaultKind::Drop;
  drop.word = "RR";
  // With 1 the fault applies from the first RR on, so the DTR never arrives and the table's
  // address and limit stay unknown.
  target->setRecurringFault(drop, 1);
  Result dt = cli({"dt"});
  EXPECT_EQ(dt.code, 1);
  EXPECT_EQ(lines(dt.out).size(), 1u);
  EXPECT_NE(dt.err.find("DTR"), std::string::npos) << dt.err;
}

TEST_F(CliSysviewsTest, UsageErrors) {
  // Three ways to misuse a command: an argument it does not take, an unknown switch, and a switch
  // that belongs to another command. Exit status 2 keeps them apart from the 1 of an incomplete
  // view.
  EXPECT_EQ(cli({"regs", "3"}).code, 2);
  EXPECT_EQ(cli({"errors", "--clear"}).code, 2);
  EXPECT_EQ(cli({"dt", "--keep"}).code, 2);
}

}  // namespace
}  // namespace tv
