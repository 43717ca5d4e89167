// The simulated executor's speed: instructions per second of host processor
// time on one core, for each demonstration process alone and for CPU 01 with
// both, in runs of the size a poll gives them (a slice of 4096 per CPU) and
// in long runs; beside each, the same without the cache of decoded
// instructions (every instruction decoded as it is fetched).
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/executor.h"
#include "sim/world_processes.h"

namespace {

// The time this thread has run: the machine may be shared, so the figures
// count the processor time the work took, not the wall time.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr double kGoal = 50e6;  // instructions per second per core
constexpr uint64_t kPollSlice = 4096;

struct Case {
  const char* name;
  uint8_t cpu;
  const char* process;  // empty: every running process of the CPU
  uint64_t perRun;
};

// Instructions per second of processor time over at least half a second.
double measure(const Case& c, bool cache) {
  auto world = tv::sim::World::make("sim");
  tv::sim::Cpu& cpu = *world->cpu(c.cpu);
  uint32_t code = 0;
  if (*c.process) {
    for (const tv::sim::ProcessInfo& info : tv::sim::Processes(cpu))
      if (info.name == c.process) code = info.codeObject;
    if (code == 0) return 0;
  }
  tv::sim::Executor ex;
  ex.setDecodeCache(cache);
  uint64_t done = 0;
  const double t0 = threadSeconds();
  double t = t0;
  do {
    for (int i = 0; i < 16; ++i) done += code ? ex.runProcess(cpu, code, c.perRun) : ex.run(cpu, c.perRun);
    t = threadSeconds();
  } while (t - t0 < 0.5);
  return static_cast<double>(done) / (t - t0);
}

}  // namespace

int main() {
  const Case cases[] = {
      {"Demo16 alone, poll slices", 2, "Demo16", kPollSlice},
      {"Demo16 alone, long runs", 2, "Demo16", 200'000},
      {"Demo32 alone, poll slices", 1, "Demo32", kPollSlice},
      {"Demo32 alone, long runs", 1, "Demo32", 200'000},
      {"CPU 01 (Demo16 + Demo32), poll slices", 1, "", kPollSlice},
  };
  std::printf("Simulated executor, instructions per second of host processor time on one core "
              "(goal %.0fM)\n",
              kGoal / 1e6);
  std::printf("%-43s%-34s%s\n", "", "cached", "decoded at each fetch (reference)");
  for (const Case& c : cases) {
    const double cached = measure(c, true), plain = measure(c, false);
    std::printf("%-40s %7.1fM/s %5.1f ns %5.2fx goal   %7.1fM/s %5.1f ns %5.2fx goal\n", c.name, cached / 1e6,
                1e9 / cached, cached / kGoal, plain / 1e6, 1e9 / plain, plain / kGoal);
  }
  return 0;
}
