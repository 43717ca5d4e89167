// Figures for snapshots. Prints one block per measurement.
//
//   bench_snapshot [--quick]
//
// A snapshot of the simulated target's default world (three CPUs) and of a
// CPU whose descriptor table holds 65536 entries (three quarters of them
// small objects), taken in-process in binary mode with 16 KiB blocks: the
// tool's own host time (the time inside the channel, where the simulated
// target composes its replies, is taken out), the growth of the process's
// peak memory, and the time the same bytes take on a 921600-baud 8-N-1 wire.
// Then loading that snapshot as a simulated world, and diff of two snapshots
// of the large table that differ in one object.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/big_table.h"
#include "bench/timed_channel.h"
#include "link/link.h"
#include "sim/sim_channel.h"
#include "sim/world.h"
#include "sim/world_snapshot.h"
#include "sim/world_system.h"
#include "snapshot/capture.h"
#include "snapshot/diff.h"

namespace {

using Clock = std::chrono::steady_clock;
using tv::bench::TimedChannel;
namespace fs = std::filesystem;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
constexpr double kWireSecondsPerByte = 10.0 / 921600.0;

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void stop(tv::sim::Target& t) { t.executor().setRate({0, 0, std::chrono::microseconds(0)}); }

// One CPU with `limit` descriptor entries, laid as LayBigTable lays them.
std::shared_ptr<tv::sim::Target> bigTable(uint32_t limit) {
  auto world = tv::sim::World::make("single");
  tv::sim::Cpu& cpu = *world->cpu(1);
  if (!tv::bench::LayBigTable(cpu, limit)) return nullptr;
  auto target = std::make_shared<tv::sim::Target>(std::move(world));
  stop(*target);
  return target;
}

struct Taken {
  double host = 0, wire = 0;
  uint64_t wireBytes = 0, objects = 0;
  long peakGrowthKiB = 0;
  bool ok = false;
};

Taken take(const std::shared_ptr<tv::sim::Target>& target, const std::string& file, uint8_t local,
           std::vector<uint8_t> cpus) {
  Taken t;
  auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(target));
  TimedChannel* channel = timed.get();
  tv::Link link;
  link.DeviceHandle = std::move(timed);
  link.DeviceHandle->open();
  link.BinaryMode = true;
  link.BlockSize = 16384;
  link.LocalCpu = local;
  tv::snapshot::CaptureOptions o;
  o.cpus = std::move(cpus);
  o.localCpu = local;
  fs::remove(file);
  const long before = peakKiB();
  const auto t0 = Clock::now();
  const tv::snapshot::CaptureResult r = tv::snapshot::CaptureSnapshot(link, file, o);
  const double total = seconds(Clock::now() - t0);
  t.ok = r.outcome.done();
  if (!t.ok) std::printf("  snapshot failed: %s\n", r.outcome.verdict().c_str());
  t.host = total - seconds(channel->inside);
  t.wireBytes = channel->wireBytes;
  t.wire = static_cast<double>(channel->wireBytes) * kWireSecondsPerByte;
  t.objects = r.objects;
  t.peakGrowthKiB = peakKiB() - before;
  return t;
}

void print(const char* what, const Taken& t, const std::string& file) {
  std::printf("%s: %llu objects, file %.1f MB\n", what, static_cast<unsigned long long>(t.objects),
              static_cast<double>(fs::file_size(file)) / 1048576.0);
  std::printf("  host time, wire excluded         %.2f s\n", t.host);
  std::printf("  peak memory growth               %.1f MB (simulated target included)\n", t.peakGrowthKiB / 1024.0);
  std::printf("  on a 921600-baud wire            %.0f s for %llu bytes\n", t.wire,
              static_cast<unsigned long long>(t.wireBytes));
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const fs::path dir = fs::temp_directory_path() / ("tessvane-bench-snapshot-" + std::to_string(getpid()));
  fs::create_directories(dir);

  {
    auto target = tv::sim::Target::create("sim");
    stop(*target);
    const std::string file = (dir / "default.tvs").string();
    const Taken t = take(target, file, 1, {1, 2, 5});
    if (t.ok) print("snapshot of the default world (3 CPUs)", t, file);
  }

  const uint32_t limit = quick ? 16384 : 65536;
  const std::string big = (dir / "big.tvs").string(), big2 = (dir / "big2.tvs").string();
  auto target = bigTable(limit);
  if (!target) {
    std::printf("could not grow the descriptor table\n");
    return 1;
  }
  const Taken t = take(target, big, 1, {1});
  if (!t.ok) return 1;
  char title[96];
  std::snprintf(title, sizeof title, "snapshot of a CPU with %u descriptor entries", limit);
  print(title, t, big);

  {
    const long before = peakKiB();
    const auto t0 = Clock::now();
    std::string error;
    auto world = tv::sim::LoadSnapshotWorld(big, &error);
    const double load = seconds(Clock::now() - t0);
    if (!world) {
      std::printf("loading failed: %s\n", error.c_str());
      return 1;
    }
    std::printf("loading it as a simulated world\n");
    std::printf("  time                             %.2f s\n", load);
    std::printf("  memory pages written             %zu (%.1f MB); peak growth %.1f MB\n",
                world->cpu(1)->memory().residentPages(), world->cpu(1)->memory().residentPages() * 4096 / 1048576.0,
                (peakKiB() - before) / 1024.0);
  }

  // A second snapshot after one write, then diff.
  const uint8_t changed[4] = {1, 2, 3, 4};
  target->world().cpu(1)->writeObject(0x1000, 8, changed, sizeof changed);
  if (!take(target, big2, 1, {1}).ok) return 1;
  {
    tv::snapshot::SnapshotFile a, b;
    std::string error;
    if (!a.open(big, &error) || !b.open(big2, &error)) {
      std::printf("diff: %s\n", error.c_str());
      return 1;
    }
    const long before = peakKiB();
    const auto t0 = Clock::now();
    const tv::snapshot::SnapshotDiff d = tv::snapshot::DiffSnapshots(a, b);
    const double took = seconds(Clock::now() - t0);
    std::printf("diff of two such snapshots (one object changed)\n");
    std::printf("  time                             %.2f s\n", took);
    std::printf("  peak memory growth               %.1f MB\n", (peakKiB() - before) / 1024.0);
    std::printf("  findings                         %zu objects changed\n",
                d.cpus.empty() ? size_t{0} : d.cpus[0].objects.size());
  }
  fs::remove_all(dir);
  return 0;
}
