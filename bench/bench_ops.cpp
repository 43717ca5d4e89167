// Object transfers against the simulated target: save and load of a 4 MiB
// object in text and binary mode, blocks of 256 bytes and the largest. Prints
// the tool's own cost per byte (the time outside the channel, where the
// simulated target works; host file access included) against the time the
// bytes need on a 921600-baud 8-N-1 wire, and the cost of the progress
// callback per block (one that formats the figures as the CLI prints them).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/timed_channel.h"
#include "link/link.h"
#include "ops/file_transfer.h"
#include "sim/sim_channel.h"
#include "sim/target.h"

namespace {

using Clock = std::chrono::steady_clock;
using tv::bench::TimedChannel;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Run {
  std::unique_ptr<tv::Link> link = std::make_unique<tv::Link>();
  TimedChannel* channel = nullptr;
  uint64_t calls = 0;
  Clock::duration inCallback{};
  std::ostringstream sink;

  Run(bool binary, int32_t block) {
    auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(tv::sim::Target::create("sim")));
    channel = timed.get();
    channel->open();
    link->DeviceHandle = std::move(timed);
    link->BinaryMode = binary;
    link->BlockSize = block;
  }
  tv::TransferProgress progress() {
    return [this](uint64_t done, uint64_t total) {
      const auto t0 = Clock::now();
      sink.str({});
      sink << "\r" << done << " / " << total << " bytes";
      ++calls;
      inCallback += Clock::now() - t0;
      return true;
    };
  }
};

void report(const char* what, bool binary, int32_t block, const tv::TransferResult& r, double total, Run& run) {
  const double wireSecondsPerByte = 10.0 / 921600.0;
  const double own = total - seconds(run.channel->inside);
  const double wire = static_cast<double>(run.channel->wireBytes) * wireSecondsPerByte;
  std::printf(
      "%s 4 MiB, %s mode, block %5d: %s, %llu bytes, %llu wire bytes; tool %.1f ms (%.2f ns/byte), wire %.1f s; "
      "tool/wire %.4f%%; progress %llu calls, %.0f ns/call  [simulated target %.1f ms]\n",
      what, binary ? "binary" : "text  ", block, r.outcome.done() ? "ok" : "FAILED", static_cast<unsigned long long>(r.done),
      static_cast<unsigned long long>(run.channel->wireBytes), own * 1e3, own * 1e9 / static_cast<double>(r.done),
      wire, 100.0 * own / wire, static_cast<unsigned long long>(run.calls),
      run.calls ? seconds(run.inCallback) * 1e9 / static_cast<double>(run.calls) : 0.0,
      seconds(run.channel->inside) * 1e3);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("tessvane-bench-ops-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string saved = (dir / "saved.bin").string();
  for (bool binary : {false, true}) {
    for (int32_t block : {256, tv::Link::MaxBlockSize(binary)}) {
      {
        Run run(binary, block);
        const auto t0 = Clock::now();
        const tv::TransferResult r = tv::SaveObjectToFile(*run.link, tv::CpuRoute(), tv::sim::sel::Big4M, saved, run.progress());
        report("Save object", binary, block, r, seconds(Clock::now() - t0), run);
      }
      {
        Run run(binary, block);
        const auto t0 = Clock::now();
        const tv::TransferResult r = tv::LoadObjectFromFile(*run.link, tv::CpuRoute(), saved, tv::ObjectProperties{}, run.progress());
        report("Load object", binary, block, r, seconds(Clock::now() - t0), run);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
