// The performance-monitor unit of a simulated CPU. It counts the
// instructions executed in each accumulation interval and keeps the maximum,
// average and minimum interval count until the host reads them with "GP".
//
// Its set-up is what the host writes to the system register block: PMCSR
// (70h, code object selector, 24 bits) and PMPSR (74h, process PSO selector,
// 24 bits) choose what is counted, 0 meaning any; PMCR (78h) holds the
// interval in 0.01 us units (bits 0..27), the state counting is limited to
// (bits 28..30: 0 any state, 1 sleep, 2 exception, 3 interrupt, 4 system
// messages, 5 regular messages) and whether the instructions of process
// switches count (bit 31).
//
// Instructions reach the unit through countInstructions(), from whatever
// executes them. Until the CPUs execute code, a load model stands in
// (SamplePerfUnit): every active or started process, and the kernel, runs at
// a steady rate of its own with a small deterministic variation from
// interval to interval.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tv::sim {

class Cpu;

enum class PerfState : uint8_t {
  Main = 0,
  Sleep = 1,
  Exception = 2,
  Interrupt = 3,
  SystemMessage = 4,
  RegularMessage = 5,
};

struct PerfSetup {
  uint32_t codeSelector = 0;     // 0: any code object
  uint32_t processSelector = 0;  // 0: any process
  uint32_t pmcr = 0;
  uint32_t accumulation() const { return pmcr & 0x0FFFFFFFu; }
  unsigned stateMask() const { return (pmcr >> 28) & 7u; }
  bool switching() const { return (pmcr >> 31) != 0; }
};

class PerfUnit {
 public:
  void setSetup(const PerfSetup& setup) { setup_ = setup; }
  const PerfSetup& setup() const { return setup_; }

  // Whether instructions of this kind are counted under the set-up.
  bool counts(uint32_t codeSelector, uint32_t processSelector, PerfState state = PerfState::Main,
              bool switching = false) const;
  // `n` instructions executed by the process with this PSO, running this code
  // object, in this state; `switching`: they are a process switch's.
  void countInstructions(uint32_t codeSelector, uint32_t processSelector, uint64_t n,
                         PerfState state = PerfState::Main, bool switching = false);
  // The current interval ends: its count joins the statistics.
  void closeInterval();
  uint64_t currentCount() const { return current_; }
  uint64_t intervalsSinceRead() const { return intervals_; }

  // What "GP" answers: the average interval count (first value, low 32 bits)
  // and the maximum (high 32 bits) and minimum (low 32 bits) of the second,
  // over the intervals ended since the last read; all 0 when none ended.
  // Counts beyond 32 bits read as FFFFFFFFh. The statistics start again.
  std::array<uint64_t, 2> read();

  // Time kept by the load model.
  std::optional<std::chrono::steady_clock::time_point> lastRun;
  uint64_t carryTicks = 0;      // 0.01 us past the last whole interval
  uint64_t intervalIndex = 0;   // intervals run by the load model so far

 private:
  PerfSetup setup_;
  uint64_t current_ = 0;
  uint64_t max_ = 0;
  uint64_t min_ = 0;
  uint64_t sum_ = 0;
  uint64_t intervals_ = 0;
};

// The set-up as the CPU's system register block holds it.
PerfSetup PerfSetupOf(const Cpu& cpu);

// The load model's rate of a process in instructions per 0.01 us, times 100
// (the kernel PSO 08 runs at 15, others at 40 .. 99 by their selector).
uint32_t LoadModelRate(uint32_t pso);

// Runs the load model for the whole intervals between the last call and
// `now` (at most kMaxModelIntervals of them; the first call covers 200 ms),
// then reads the unit as "GP" does.
inline constexpr uint64_t kMaxModelIntervals = 512;
std::array<uint64_t, 2> SamplePerfUnit(Cpu& cpu, std::chrono::steady_clock::time_point now);

// Runs `intervals` accumulation intervals of the load model on the CPU's
// unit (the set-up is taken from the registers first).
void RunLoadModel(Cpu& cpu, uint64_t intervals);

}  // namespace tv::sim
