// Debugger figures: instruction decoding with the compiled decoder against
// the line scan (the demonstration files and a generated file of 500
// instruction lines and 40 fields), and the simulated target's host cost per
// executed instruction.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "debugger/instruction_set_file.h"
#include "sim/executor.h"
#include "sim/world_processes.h"

namespace {

// The time this thread has run: the machine may be shared, so the figures
// count the processor time the work took, not the wall time.
struct Clock {
  using time_point = double;
  // Returns seconds as a double. The starting point means nothing on its own, so only the
  // difference of two readings taken on the same thread is usable.
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
};

double seconds(double a, double b) { return b - a; }

// Code to decode: words that follow the file's instruction lines (random where
// their masks are clear), and some that match nothing.
std::vector<uint8_t> sampleCode(const tv::ParsedInstructionSet& parsed, size_t words, uint64_t seed) {
  // The generator's sequence is fixed by its seed, so the same file, word count and seed give the
  // same code bytes in each run.
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> code;
  for (size_t i = 0; i < words; ++i) {
    uint64_t w = rng();
    // Words 0, 8, 16 and so on stay fully random: 512 of 4096. The empty check also keeps the
    // modulo below from dividing by zero.
    if (i % 8 && !parsed.instructions.empty()) {
      const tv::ParsedInstruction& in = parsed.instructions[rng() % parsed.instructions.size()];
      // Takes the fixed bits from the instruction and the rest from the random word: value 1200H,
      // mask FF00H and random low bits 5634H give 1234H.
      w = in.value | (w & ~in.mask);
    }
    // Low byte first, so 1234H is stored as 34 12. Each word fills exactly eight bytes, which is
    // why measure() can find slot i at 8 * i.
    for (int k = 0; k < 8; ++k) code.push_back(static_cast<uint8_t>(w >> (8 * k)));
  }
  return code;
}

// Decodes per second for the two decoders; report() divides one by the other.
struct Figures {
  double compiledPerSecond = 0, scanPerSecond = 0;
};

// Decodes 8-byte slots of `code` (each slot one instruction, 8 bytes available).
Figures measure(const std::vector<std::string>& lines, const std::vector<uint8_t>& code, size_t scanDecodes) {
  // Compiled before the first clock reading, so the rate covers decoding alone.
  const auto set = tv::CompiledInstructionSet::compile(lines);
  // `code` must hold at least one whole slot, because the count is a divisor in the line scan
  // below.
  const size_t slots = code.size() / 8;
  Figures f;
  tv::DecodedInstruction d;
  // Collects something from each decode so that the optimizer cannot drop the calls as unused.
  size_t sink = 0, n = 0;
  const auto t0 = Clock::now();
  // The clock is read once per pass over all slots, not once per decode, which keeps its cost out
  // of the rate. Passes repeat until half a second of processor time is used, and `n` counts
  // decodes across all of them.
  do {
    for (size_t i = 0; i < slots; ++i, ++n) {
      set.decode(code.data() + 8 * i, 8, d);
      sink += d.length + d.text.size();
    }
  } while (seconds(t0, Clock::now()) < 0.5);
  f.compiledPerSecond = static_cast<double>(n) / seconds(t0, Clock::now());
  const auto t1 = Clock::now();
  // The scan does a fixed number of decodes instead. With 4096 slots, 20000 decodes go round
  // nearly five times, while 2000 reach only the first 2000 slots.
  for (size_t i = 0; i < scanDecodes; ++i) sink += tv::LineScanDecode(lines, code.data() + 8 * (i % slots), 8).length;
  f.scanPerSecond = static_cast<double>(scanDecodes) / seconds(t1, Clock::now());
  // Makes `sink` affect the output; without such a use the sums could be optimized away.
  if (sink == 42) std::puts("");
  return f;
}

std::string generatedFile(size_t instructionLines, size_t fields) {
  // A fixed seed keeps the text identical from run to run. An added or removed draw shifts all the
  // random choices after it.
  std::mt19937_64 rng(500);
  std::string f = "; generated: " + std::to_string(instructionLines) + " instruction lines, " + std::to_string(fields) +
                  " fields\nINSTRUCTIONS SIZE=32\n";
  for (size_t i = 0; i < instructionLines; ++i) {
    const bool wide = i % 3 == 0;
    // Every third line is a 4-byte instruction with bits 8 to 15 randomly masked; the others are
    // 2-byte ones where some of bits 8 to 11 are cleared. Random bits 0500H, for example, give the
    // mask FAFFH.
    const uint64_t mask = wide ? 0xFFFF00FFull | (rng() & 0x0000FF00ull) : 0x0000FFFFull & ~(rng() & 0x0F00ull);
    // Keeps the value inside its mask, which sampleCode() relies on when it ORs random bits into
    // the clear positions.
    const uint64_t value = rng() & mask;
    char head[64];
    std::snprintf(head, sizeof head, "OP%03zu ", i);
    f += head;
    // Zero to three operands, each naming a field from F0 up to the last one, so `fields` must not
    // be zero.
    const size_t operands = rng() % 4;
    for (size_t k = 0; k < operands; ++k) {
      const std::string field = "F" + std::to_string(rng() % fields);
      f += (k ? "," : "") + (rng() % 5 == 0 ? "[" + field + "]" : field);
    }
    char tail[96];
    // A 2-byte line without operands comes out as "OP001  = 01200H ; 2 0FFFFH": value, length in
    // bytes, mask.
    std::snprintf(tail, sizeof tail, " = 0%llXH ; %d 0%llXH", static_cast<unsigned long long>(value), wide ? 4 : 2,
                  static_cast<unsigned long long>(mask));
    f += tail;
    if (i % 4 == 0) f += " F" + std::to_string(rng() % fields) + ", operand note";
    f += "\n";
  }
  f += "ENDOF\n";
  // Defines each name the instruction lines may have used, since they draw from the same range of
  // numbers.
  for (size_t i = 0; i < fields; ++i) {
    const unsigned size = 1 + static_cast<unsigned>(rng() % 8);
    // The range depends on the size so that a field stays within 32 bits: size 8 gives positions 0
    // to 23.
    const unsigned position = static_cast<unsigned>(rng() % (32 - size));
    f += "FIELD F" + std::to_string(i) + " SIZE=" + std::to_string(size) + " POSITION=" + std::to_string(position) + "\n";
    // Only even-numbered fields get value names, at most 16: size 2 gives four names, size 8 names
    // 16 of its 256 values.
    if (i % 2 == 0)
      for (unsigned v = 0; v < (1u << size) && v < 16; ++v) f += "N" + std::to_string(i) + "_" + std::to_string(v) + " = " + std::to_string(v) + "\n";
    f += "ENDOF\n";
  }
  return f;
}

void report(const char* what, const Figures& f) {
  std::printf("%-34s compiled %12.0f instr/s   line scan %10.0f instr/s   %8.0fx\n", what, f.compiledPerSecond,
              f.scanPerSecond, f.compiledPerSecond / f.scanPerSecond);
}

}  // namespace

int main() {
  std::printf("Instruction decoding (8 bytes held per instruction; processor time of this thread)\n");
  for (const char* name : {"x16.isa", "x32.isa"}) {
    const auto lines = tv::ReadInstructionSetLines(std::string(TESSVANE_EXAMPLES_DIR) + "/" + name);
    // Parsed here only to build matching sample code; measure() compiles from the lines itself.
    const auto parsed = tv::ParseInstructionSet(lines);
    report(name, measure(lines, sampleCode(parsed, 4096, 1), 20000));
  }
  const auto lines = tv::SplitInstructionSetText(generatedFile(500, 40));
  const auto parsed = tv::ParseInstructionSet(lines);
  const auto t0 = Clock::now();
  // Built just for the compile time printed below; measure() compiles its own set again.
  const auto set = tv::CompiledInstructionSet::compile(lines);
  std::printf("generated file: %zu instruction lines, %zu fields, compiled in %.1f ms\n", parsed.instructions.size(),
              parsed.fields.size(), 1000 * seconds(t0, Clock::now()));
  report("generated (500 lines, 40 fields)", measure(lines, sampleCode(parsed, 4096, 2), 2000));

  std::printf("\nSimulated target: host cost per executed instruction\n");
  // One world serves both parts below, so the capped poll continues from the state the long runs
  // left.
  auto world = tv::sim::World::make("sim");
  for (uint8_t number : {uint8_t{1}, uint8_t{2}}) {
    tv::sim::Cpu& cpu = *world->cpu(number);
    tv::sim::Executor ex;
    const uint64_t perRun = 200000;
    uint64_t done = 0;
    const auto t1 = Clock::now();
    // Up to 4 million instructions per CPU. The figures divide by the count run() returned, not by
    // the count requested.
    for (int i = 0; i < 20; ++i) done += ex.run(cpu, perRun);
    const double s = seconds(t1, Clock::now());
    // The core share is the cost scaled to a million instructions a second: 10 ns each would be
    // 1%.
    std::printf("CPU %02X (%zu running processes): %llu instructions in %.1f ms, %.1f ns per instruction "
                "(%.1f%% of a host core at 1 million instructions/s)\n",
                number, cpu.runningProcesses().size(), static_cast<unsigned long long>(done), 1000 * s,
                1e9 * s / static_cast<double>(done), 100.0 * s / static_cast<double>(done) * 1e6);
  }
  // A poll-sized run: what one host command costs the target at most.
  tv::sim::Executor ex;
  const auto t2 = Clock::now();
  // A fresh executor runs each CPU once up to the cap, and the time printed is the sum over all
  // CPUs.
  for (uint8_t number : world->cpuNumbers()) ex.run(*world->cpu(number), ex.rate().maxPerPoll);
  std::printf("one capped poll (%llu instructions per CPU, %zu CPUs): %.1f ms\n",
              static_cast<unsigned long long>(ex.rate().maxPerPoll), world->cpuNumbers().size(),
              1000 * seconds(t2, Clock::now()));
  return 0;
}
