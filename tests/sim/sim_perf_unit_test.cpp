// The simulated CPU's performance-monitor unit: what it counts under its
// set-up, and what "GP" answers after the host has set it up.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "perfmon/perf_monitor.h"
#include "sim/perf_unit.h"
#include "sim/world_processes.h"
#include "sysviews/sysviews_test_util.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using sim::PerfState;
using sim::PerfUnit;

TEST(SimPerfUnit, CountsWhatTheSetUpSelects) {
  struct Case {
    const char* what;
    sim::PerfSetup setup;
    uint64_t counted;
  };
  // Instructions of: (code 34, PSO 35, main) 1000; (34, 35, regular message) 200;
  // (36, 37, main) 50; (34, 35, switching) 7.
  const Case cases[] = {
      {"everything but switching", {0, 0, 10000}, 1250},
      {"with switching", {0, 0, 0x80000000u | 10000}, 1257},
      {"one process", {0, 0x37, 10000}, 50},
      {"one code object", {0x34, 0, 10000}, 1200},
      {"regular messages", {0, 0, (5u << 28) | 10000}, 200},
      {"sleeping", {0, 0, (1u << 28) | 10000}, 0},
      {"a process not running", {0, 0x99, 10000}, 0},
  };
  for (const Case& c : cases) {
    PerfUnit u;
    u.setSetup(c.setup);
    u.countInstructions(0x34, 0x35, 1000);
    u.countInstructions(0x34, 0x35, 200, PerfState::RegularMessage);
    u.countInstructions(0x36, 0x37, 50);
    u.countInstructions(0x34, 0x35, 7, PerfState::Main, true);
    EXPECT_EQ(u.currentCount(), c.counted) << c.what;
  }
}

TEST(SimPerfUnit, ReadGivesMaximumAverageMinimumSinceTheLastRead) {
  PerfUnit u;
  for (uint64_t n : {300, 100, 500}) {
    u.countInstructions(1, 2, n);
    u.closeInterval();
  }
  const auto r = u.read();
  EXPECT_EQ(r[0], 300u);                            // average
  EXPECT_EQ(r[1], (uint64_t{500} << 32) | 100u);    // maximum, minimum
  EXPECT_EQ(u.read(), (std::array<uint64_t, 2>{0, 0}));  // nothing ended since
  u.countInstructions(1, 2, uint64_t{1} << 40);
  u.closeInterval();
  EXPECT_EQ(u.read()[1], 0xFFFFFFFFFFFFFFFFull);  // counts past 32 bits saturate
}

struct SimGp {
  SimGp() {
    sim.target->setClock([this] { return now; });
  }
  std::optional<PerfSample> gp(uint8_t cpu) {
    return ReadPerfSample(sim.link, cpu == 1 ? CpuRoute() : CpuRoute::Routed(cpu));
  }
  void setUp(uint8_t cpu, const PerfSettings& s) {
    ASSERT_TRUE(WritePerfParams(sim.link, cpu == 1 ? CpuRoute() : CpuRoute::Routed(cpu), s).done());
  }
  // Behind the real clock, so the replies it stamps are readable at once.
  sim::Clock::time_point now = sim::Clock::now() - 2s;
  test::SimLink sim;
};

TEST(SimPerfUnit, GpAnswersTheLoadOfTheRunningProcessesUnderTheHostsSetUp) {
  SimGp t;
  PerfSettings s;  // 100 us, any state, any process
  t.setUp(1, s);
  t.gp(1);  // starts the statistics
  t.now += 10ms;  // 100 intervals
  const auto all = t.gp(1);
  ASSERT_TRUE(all);
  EXPECT_GE(all->max, all->avg);
  EXPECT_GE(all->avg, all->min);
  EXPECT_GT(all->min, 0u);
  // The kernel and every active or started process run on CPU 01: the active
  // Monitor (35) and Calc (3A) and the demonstration processes among them.
  const sim::Cpu& cpu1 = *t.sim.target->world().cpu(1);
  std::set<uint32_t> running(cpu1.runningProcesses().begin(), cpu1.runningProcesses().end());
  for (uint32_t pso : sim::ActiveProcesses(cpu1)) running.insert(pso);
  EXPECT_TRUE(running.count(0x35) && running.count(0x3A));
  uint32_t rates = sim::LoadModelRate(8);
  for (uint32_t pso : running) rates += sim::LoadModelRate(pso);
  const uint32_t steady = 10000 * rates / 100;
  EXPECT_NEAR(all->avg, steady, steady / 8);
  EXPECT_EQ(t.gp(1)->max, 0u);  // read again at the same moment: no interval has ended

  s.processSelector = 0x35;
  t.setUp(1, s);
  t.gp(1);
  t.now += 10ms;
  const auto monitor = t.gp(1);
  const uint32_t rate = 10000 * sim::LoadModelRate(0x35) / 100;
  EXPECT_GE(monitor->min, rate * 3 / 4);
  EXPECT_LE(monitor->max, rate * 5 / 4 + 1);
  EXPECT_LT(monitor->avg, all->avg);

  s.processSelector = 0x37;  // NetService is suspended
  t.setUp(1, s);
  t.gp(1);
  t.now += 10ms;
  EXPECT_EQ(t.gp(1)->max, 0u);
}

TEST(SimPerfUnit, StateMaskAndSwitchingBitChangeTheCount) {
  PerfSettings s;
  s.stateMask = 5;  // regular messages: 15 % of a process's instructions
  SimGp regular, sleeping, any, switching;
  regular.setUp(2, s);
  s.stateMask = 1;
  sleeping.setUp(2, s);
  s.stateMask = 0;
  any.setUp(2, s);
  s.switchingIncluded = true;
  switching.setUp(2, s);
  for (SimGp* t : {&regular, &sleeping, &any, &switching}) {
    t->gp(2);
    t->now += 20ms;
  }
  const auto r = regular.gp(2), z = sleeping.gp(2), a = any.gp(2), w = switching.gp(2);
  EXPECT_EQ(z->max, 0u);
  EXPECT_GT(r->avg, a->avg / 10);
  EXPECT_LT(r->avg, a->avg / 4);
  // One switch an interval of 60 instructions for each thing CPU 02 runs:
  // the kernel and every active or started process.
  const sim::Cpu& cpu2 = *any.sim.target->world().cpu(2);
  std::set<uint32_t> running(cpu2.runningProcesses().begin(), cpu2.runningProcesses().end());
  for (uint32_t pso : sim::ActiveProcesses(cpu2)) running.insert(pso);
  const uint64_t switches = 60 * (1 + running.size());
  EXPECT_GE(running.size(), 2u);  // Relay and Demo16 at least
  EXPECT_EQ(w->max - a->max, switches);
  EXPECT_EQ(w->min - a->min, switches);
}

TEST(SimPerfUnit, AccumulationSetsTheIntervalLength) {
  PerfSettings s;
  SimGp shortIntervals, longIntervals;
  s.accumulation = 1000;  // 10 us
  shortIntervals.setUp(1, s);
  s.accumulation = 100000;  // 1 ms
  longIntervals.setUp(1, s);
  for (SimGp* t : {&shortIntervals, &longIntervals}) {
    t->gp(1);
    t->now += 50ms;
  }
  const auto a = shortIntervals.gp(1), b = longIntervals.gp(1);
  // The same performance (count per 0.01 us) at either length.
  EXPECT_NEAR(a->avg / 1000.0, b->avg / 100000.0, 0.1);
  EXPECT_GT(b->avg, 50 * a->avg);
}

}  // namespace
}  // namespace tv
