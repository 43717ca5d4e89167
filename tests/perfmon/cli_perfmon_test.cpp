// tessvane-cli perf and perf-setup against the simulated target.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "link/clock.h"
#include "settings/settings.h"
#include "support/cli_fixture.h"

namespace tv {
namespace {

using CliPerfmon = test::SimCliTest;

// getline drops the line end and yields nothing after a final one, so the vector's size is the
// number of printed lines, and empty output gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Puts the register together from bytes 0x78 to 0x7B, lowest byte first: A8 61 00 B0 reads as
// 0xB00061A8. Each byte is widened to uint32_t before its shift, so a top byte of 80h or more does
// not land in the sign bit of an int.
uint32_t Pmcr(sim::Target& t, uint8_t cpu) {
  const auto r = t.world().cpu(cpu)->systemRegisters();
  return uint32_t{r[0x78]} | uint32_t{r[0x79]} << 8 | uint32_t{r[0x7A]} << 16 | uint32_t{r[0x7B]} << 24;
}

TEST_F(CliPerfmon, PerfPrintsOneLinePerCpuPerSample) {
  const auto r = simCli({"perf", "--samples", "2", "--interval", "5"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  // The heading plus two samples of three CPUs: 7 lines.
  ASSERT_EQ(lines.size(), 1u + 2 * 3);
  EXPECT_EQ(lines[0], "CPU\tMax. performance\tAverage performance\tMin. performance");
  const char* cpus[] = {"01", "02", "05"};
  for (size_t i = 1; i < lines.size(); ++i) {
    // Row 1 is the first after the heading, hence i - 1: rows 1 to 3 are the first sample and row
    // 4 starts again at CPU 01. The tab is part of the comparison, so a longer CPU field would
    // fail.
    EXPECT_EQ(lines[i].substr(0, 3), std::string(cpus[(i - 1) % 3]) + "\t") << lines[i];
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 3) << lines[i];
  }
  // CPU 01 runs processes: its first sample shows a load; CPU 05 none but the kernel's.
  std::istringstream one(lines[1]);
  std::string cpu;
  double max = 0, avg = 0, min = 0;
  one >> cpu >> max >> avg >> min;
  // With the two order checks below, a minimum above zero makes all three values positive.
  EXPECT_GT(min, 0);
  EXPECT_GE(max, avg);
  EXPECT_GE(avg, min);
}

TEST_F(CliPerfmon, PerfCsv) {
  const auto r = simCli({"perf", "--csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "cpu,max_performance,average_performance,min_performance");
  EXPECT_EQ(lines[3].substr(0, 3), "05,");
}

// A CPU that gives no reply to its first exchange is not reached: it is
// left out of every sample instead of each of its reads waiting the time-out.
TEST_F(CliPerfmon, ACpuThatIsNotReachedIsLeftOutOfTheSamples) {
  // On virtual time the lost reply's time-out costs the test no real waiting.
  target->setClock(std::make_shared<VirtualClock>());
  sim::Fault drop;  // CPU 02's set-up read, after the connection's and CPU 01's
  drop.kind = sim::FaultKind::Drop;
  drop.word = "RO";
  // Two matching commands pass and the third is dropped. This counts on the order of the set-up
  // reads: one more RO before CPU 02's would move the fault to another CPU.
  drop.after = 2;
  target->injectFault(drop);
  // The count of GP commands below must cover only what this perf run sends.
  target->clearRecord();
  const auto r = simCli({"perf", "--samples", "3", "--interval", "0"});
  // The command reports failure although the samples of the other CPUs are still printed.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("CPU 02 was not reached"), std::string::npos) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u + 3 * 2) << r.out;
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].substr(0, 3), "02\t") << lines[i];
  std::map<int, int> samples;
  // rfind with position 0 matches only at the start of the text, and the result adds 0 or 1 to
  // that CPU's count.
  for (const sim::Received& x : target->received()) samples[x.cpu] += x.text.rfind("GP", 0) == 0;
  EXPECT_EQ(samples[1], 3);
  // Missing rows alone could also come from reads that failed; no GP at all shows that CPU 02 was
  // not asked again.
  EXPECT_EQ(samples[2], 0);
  EXPECT_EQ(samples[5], 3);
}

// Wrong usage ends with code 2, apart from the 1 that an unreached CPU gives.
TEST_F(CliPerfmon, PerfUsageErrors) {
  EXPECT_EQ(simCli({"perf", "--samples", "0"}).code, 2);
  EXPECT_EQ(simCli({"perf", "--interval", "x"}).code, 2);
  EXPECT_EQ(simCli({"perf", "extra"}).code, 2);
}

TEST_F(CliPerfmon, PerfSetupWritesTheCpuRoutedAndStoresTheSettings) {
  const auto r = simCli({"perf-setup", "02", "--accumulation", "250", "--state", "interrupt", "--switching", "yes",
                         "--process", "35", "--code", "34"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("PMCR B00061A8"), std::string::npos) << r.out;
  // 250 is kept as 25000 hundredths, which is 61A8h in the low bits. State 3 gives 30000000h and
  // included switching 80000000h, together B00061A8h.
  EXPECT_EQ(Pmcr(*target, 2), 0xB00061A8u);
  EXPECT_EQ(Pmcr(*target, 1), 1250u);  // the others are untouched
  PerfMonitorSettings stored;
  ASSERT_TRUE(stored.loadFile(settings));
  EXPECT_EQ(stored.cpus[2].accumulation, 25000u);
  EXPECT_EQ(stored.cpus[2].stateMask, 3);
  EXPECT_TRUE(stored.cpus[2].switchingIncluded);
  // Selectors are typed in hexadecimal without a prefix: "35" is 35h.
  EXPECT_EQ(stored.cpus[2].processSelector, 0x35u);
  EXPECT_EQ(stored.cpus[2].codeSelector, 0x34u);
  std::ifstream f(settings);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_NE(text.str().find("; test settings"), std::string::npos);  // the user's lines stay
  EXPECT_NE(text.str().find("Accumulation 2=25000"), std::string::npos);

  // A second set-up keeps what it is not told.
  ASSERT_EQ(simCli({"perf-setup", "2", "--switching", "no"}).code, 0);
  // Only bit 31 goes, turning the leading B into 3; accumulation and state stay. The CPU is
  // accepted as "2" as well as "02".
  EXPECT_EQ(Pmcr(*target, 2), 0x300061A8u);
}

TEST_F(CliPerfmon, PerfSetupRefusesValuesThatDoNotFit) {
  struct Case {
    std::vector<std::string> args;
    // A fragment looked for anywhere in the error output, so the wording around it is free to
    // change.
    const char* message;
  };
  const Case cases[] = {
      {{"perf-setup", "02", "--accumulation", "3000000"}, "too long"},
      {{"perf-setup", "02", "--accumulation", "0"}, "at least 0.01"},
      {{"perf-setup", "02", "--state", "busy"}, "--state must be one of"},
      {{"perf-setup", "02", "--switching", "maybe"}, "yes or no"},
      {{"perf-setup", "102"}, "CPU must be"},
      {{"perf-setup", "02", "--process", "xyz"}, "not hexadecimal"},
  };
  for (const Case& c : cases) {
    const auto r = simCli(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Checked once after all the cases: 1250 is the register's value before any set-up, so none of
  // the refused commands changed it.
  EXPECT_EQ(Pmcr(*target, 2), 1250u);
}

}  // namespace
}  // namespace tv
