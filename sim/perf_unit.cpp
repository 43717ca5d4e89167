/*
 * Simulates a performance counter fed by an invented but repeatable instruction load. A sample
 * turns the time since the last one into whole accumulation intervals, runs the load model for
 * them and reads the statistics. For each interval the model offers every runner's instructions to
 * the unit, which keeps those that pass its filters, and then closes the interval. Reading clears
 * the statistics, so each sample covers only the intervals closed since the previous read.
 */
#include "sim/perf_unit.h"

#include <algorithm>
#include <set>
#include <span>
#include <vector>

#include "sim/world.h"
#include "sim/world_processes.h"

namespace tv::sim {

namespace {

uint32_t le(const SystemRegisters& r, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | r[at + static_cast<size_t>(i)];
  return v;
}

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Keeps each value within its half of a packed 64-bit result; a larger maximum would lose its top
// bits and a larger minimum would spill into the maximum.
uint64_t clamp32(uint64_t v) { return std::min<uint64_t>(v, 0xFFFFFFFFull); }

// How a process's instructions split over the states, in percent.
struct StateShare {
  PerfState state;
  unsigned percent;
};
// Each table adds up to 100 percent. Its last entry receives the remainder in RunLoadModel, so its
// own figure is not used in the calculation.
constexpr StateShare kProcessShares[] = {
    {PerfState::Main, 75}, {PerfState::RegularMessage, 15}, {PerfState::SystemMessage, 6}, {PerfState::Interrupt, 4}};
constexpr StateShare kKernelShares[] = {{PerfState::Interrupt, 60}, {PerfState::SystemMessage, 40}};
constexpr uint64_t kSwitchInstructions = 60;

}  // namespace

bool PerfUnit::counts(uint32_t codeSelector, uint32_t processSelector, PerfState state, bool switching) const {
  // A zero filter field accepts everything, and the filters that are set must all match. Selectors
  // are compared by their low 24 bits.
  if (setup_.codeSelector != 0 && (codeSelector & 0xFFFFFFu) != setup_.codeSelector) return false;
  if (setup_.processSelector != 0 && (processSelector & 0xFFFFFFu) != setup_.processSelector) return false;
  if (setup_.stateMask() != 0 && static_cast<unsigned>(state) != setup_.stateMask()) return false;
  if (switching && !setup_.switching()) return false;
  return true;
}

void PerfUnit::countInstructions(uint32_t codeSelector, uint32_t processSelector, uint64_t n, PerfState state,
                                 bool switching) {
  if (counts(codeSelector, processSelector, state, switching)) current_ += n;
}

void PerfUnit::closeInterval() {
  if (intervals_ == 0) {
    // The first interval sets both limits. Comparing with the cleared min_ would otherwise hold
    // the minimum at 0.
    max_ = min_ = current_;
  } else {
    max_ = std::max(max_, current_);
    min_ = std::min(min_, current_);
  }
  sum_ += current_;
  ++intervals_;
  current_ = 0;
}

std::array<uint64_t, 2> PerfUnit::read() {
  std::array<uint64_t, 2> out{};
  // Without a closed interval both words stay 0, which also avoids dividing by zero.
  if (intervals_ > 0) {
    out[0] = clamp32(sum_ / intervals_);
    // The maximum goes in the high half and the minimum in the low half.
    out[1] = (clamp32(max_) << 32) | clamp32(min_);
  }
  max_ = min_ = sum_ = intervals_ = 0;
  return out;
}

PerfSetup PerfSetupOf(const Cpu& cpu) {
  const SystemRegisters r = cpu.systemRegisters();
  PerfSetup s;
  s.codeSelector = le(r, reg::PMCSR, 3);
  s.processSelector = le(r, reg::PMPSR, 3);
  s.pmcr = le(r, reg::PMCR, 4);
  return s;
}

uint32_t LoadModelRate(uint32_t pso) {
  if (pso == sel::KernelPso) return 15;
  // Derived from the selector alone, so a process keeps the same rate, from 40 to 99, on every
  // call.
  return 40 + static_cast<uint32_t>(mix(pso) % 60);
}

void RunLoadModel(Cpu& cpu, uint64_t intervals) {
  PerfUnit& unit = cpu.perfUnit();
  unit.setSetup(PerfSetupOf(cpu));
  const uint64_t a = unit.setup().accumulation();
  if (a == 0 || intervals == 0) return;

  // The processes that run: those of the process table and those started
  // with "RP", each with the code object the registry names for it.
  std::set<uint32_t> psos(cpu.runningProcesses().begin(), cpu.runningProcesses().end());
  for (uint32_t pso : ActiveProcesses(cpu)) psos.insert(pso);
  struct Runner {
    uint32_t pso, code, rate;
  };
  std::vector<Runner> runners{{sel::KernelPso, sel::KernelCode, LoadModelRate(sel::KernelPso)}};
  const std::vector<ProcessInfo> registry = Processes(cpu);
  for (uint32_t pso : psos) {
    // Stays 0 for a process the registry doesn't list; a code filter then excludes its
    // instructions.
    uint32_t code = 0;
    for (const ProcessInfo& p : registry)
      if (p.pso == pso) code = p.codeObject;
    runners.push_back({pso, code, LoadModelRate(pso)});
  }

  for (uint64_t i = 0; i < intervals; ++i) {
    // The index lives in the unit and continues across calls, so successive samples don't repeat
    // the same variations.
    const uint64_t index = unit.intervalIndex++;
    for (const Runner& r : runners) {
      // +-25 % from interval to interval.
      const uint64_t variation = 75 + mix((index << 24) ^ r.pso ^ (uint64_t{cpu.number()} << 56)) % 51;
      // Divides by 100 for the percentage and by 100 for the 0.01 us ticks. With a = 1000 (10 us),
      // rate 40 and variation 100 this is 400 instructions.
      const uint64_t n = a * r.rate * variation / 10000;
      const bool kernel = r.pso == sel::KernelPso;
      uint64_t left = n;
      const auto& shares = kernel ? std::span<const StateShare>(kKernelShares) : std::span<const StateShare>(kProcessShares);
      for (size_t s = 0; s < shares.size(); ++s) {
        // The last state takes what is left, so rounding loses nothing: 50 instructions split into
        // 37, 7, 3 and 3.
        const uint64_t part = s + 1 == shares.size() ? left : n * shares[s].percent / 100;
        left -= part;
        unit.countInstructions(r.code, r.pso, part, shares[s].state);
      }
      // With the kernel alone there is nothing to switch to. These instructions come on top of n
      // and count only if the setup includes switching.
      if (runners.size() > 1) unit.countInstructions(r.code, r.pso, kSwitchInstructions, PerfState::Main, true);
    }
    unit.closeInterval();
  }
}

std::array<uint64_t, 2> SamplePerfUnit(Cpu& cpu, std::chrono::steady_clock::time_point now) {
  using namespace std::chrono;
  PerfUnit& unit = cpu.perfUnit();
  unit.setSetup(PerfSetupOf(cpu));
  const uint64_t a = unit.setup().accumulation();
  // The first sample has no predecessor and is treated as if 200 ms had passed.
  const steady_clock::time_point last = unit.lastRun.value_or(now - milliseconds(200));
  unit.lastRun = now;
  const int64_t elapsed = duration_cast<nanoseconds>(now - last).count() / 10;  // 0.01 us
  if (a != 0 && elapsed > 0) {
    const uint64_t ticks = unit.carryTicks + static_cast<uint64_t>(elapsed);
    const uint64_t intervals = ticks / a;
    // The unfinished part of an interval is kept for the next sample: 1000 ticks at a = 300 run 3
    // intervals and carry 100.
    unit.carryTicks = ticks % a;
    // Bounds the work after a long pause. Intervals above the limit are dropped, as only the
    // remainder was carried.
    RunLoadModel(cpu, std::min(intervals, kMaxModelIntervals));
  }
  return unit.read();
}

}  // namespace tv::sim
