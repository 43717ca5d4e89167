// Figures for the system state views. Prints one line per measurement.
//
//   bench_sysviews [--quick]
//
// The descriptor table view of a CPU whose table holds 65536 entries of every
// kind, read from the in-process simulated target: 8193 "RR" exchanges. The
// tool's own host time (time inside the channel, where the simulated target
// composes its replies, is taken out), the time to format every cell once (as
// fitting the grid's columns does), the heap the listing keeps and the growth
// of the process's peak memory, against the time the same bytes take on a
// 921600-baud 8-N-1 wire. Goal: under 0.3 s and 50 MB on the host.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/timed_channel.h"
#include "link/link.h"
#include "sim/sim_channel.h"
#include "sim/world.h"
#include "sim/world_system.h"
#include "sysviews/descriptor_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using tv::bench::TimedChannel;

long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A CPU with `limit` descriptor entries: the standard ones, then objects,
// streams, free segments and free entries in turn, every field varied.
std::shared_ptr<tv::sim::Target> bigTable(uint32_t limit) {
  auto world = tv::sim::World::make("single");
  tv::sim::Cpu& cpu = *world->cpu(1);
  if (!tv::sim::GrowDescriptorTable(cpu, limit)) return nullptr;
  const uint32_t first = 256;
  std::vector<uint8_t> bytes(size_t{limit - first} * 32);
  for (uint32_t s = first; s < limit; ++s) {
    tv::sim::DescriptorEntry e;
    const uint32_t v = s * 2654435761u;
    switch (s % 4) {
      case 0:
        e.typeByte = tv::sim::TypeByte(tv::sim::EntryType::Object, (v >> 8) & 0x70, v & 3);
        e.base = 0x100000 + s;
        e.taskId = static_cast<uint16_t>(v);
        e.lowerLink = s & 1 ? s - 1 : 0;
        e.upperLink = s + 1;
        e.lowerLimit = v & 0xFFFF;
        e.upperLimit = (v & 0xFFFF) + 0x80;
        e.owner = 0x30 + (s & 7);
        break;
      case 1: e = tv::sim::DescriptorEntry::stream(0x200000 + s, v & 0xFFFFFF, static_cast<uint8_t>(v), v >> 30, 0x43); break;
      case 2:
        e.typeByte = 1;
        e.base = 0x300000 + s;
        e.upperLimit = v & 0xFFFFF;
        break;
      default: break;  // a free entry
    }
    e.encode(bytes.data() + size_t{s - first} * 32);
  }
  cpu.writePhysical(cpu.descriptorTableAddress() + uint64_t{first} * 32, bytes.data(), bytes.size());
  return std::make_shared<tv::sim::Target>(std::move(world));
}

void benchDescriptorTable(uint32_t limit, int runs) {
  const double wireSecondsPerByte = 10.0 / 921600.0;
  auto target = bigTable(limit);
  if (!target) {
    std::printf("descriptor table: could not grow the table to %u entries\n", limit);
    return;
  }
  double bestHost = 1e9, bestFormat = 1e9;
  size_t keptBytes = 0, heapDelta = 0;
  uint64_t exchanges = 0, wire = 0;
  long peakGrowth = 0;
  for (int run = 0; run < runs; ++run) {
    auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(target));
    TimedChannel* channel = timed.get();
    tv::Link link;
    link.DeviceHandle = std::move(timed);
    link.DeviceHandle->open();
    tv::ViewSession session(link, tv::CpuRoute());
    const long peakBefore = peakKiB();
    const size_t heapBefore = mallinfo2().uordblks;
    const auto t0 = Clock::now();
    tv::DescriptorTableView view = tv::BuildDescriptorTableView(session);
    const double total = seconds(Clock::now() - t0);
    const size_t heapAfter = mallinfo2().uordblks;
    if (!view.outcome.done() || view.rowCount() != limit) {
      std::printf("descriptor table: the listing is not complete (%zu rows, %s)\n", view.rowCount(),
                  view.outcome.verdict().c_str());
      return;
    }
    bestHost = std::min(bestHost, total - seconds(channel->inside));
    // Every cell once, and the widest text per column, as fitting the columns does.
    const auto t1 = Clock::now();
    std::vector<size_t> widest(view.columnCount(), 0);
    for (size_t r = 0; r < view.rowCount(); ++r)
      for (size_t c = 0; c < view.columnCount(); ++c) widest[c] = std::max(widest[c], view.cell(r, c).size());
    bestFormat = std::min(bestFormat, seconds(Clock::now() - t1));
    keptBytes = view.heapBytes();
    heapDelta = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
    peakGrowth = std::max(peakGrowth, peakKiB() - peakBefore);
    exchanges = view.exchanges;
    wire = channel->wireBytes;
  }
  std::printf("descriptor table view, %u entries, %llu exchanges (best of %d):\n", limit,
              static_cast<unsigned long long>(exchanges), runs);
  std::printf("  host time building the listing   %.3f s   (goal < 0.3 s)\n", bestHost);
  std::printf("  formatting every cell once       %.3f s\n", bestFormat);
  std::printf("  host total                       %.3f s\n", bestHost + bestFormat);
  std::printf("  heap kept by the listing         %.2f MB (allocator: %.2f MB)   (goal < 50 MB)\n",
              keptBytes / 1048576.0, heapDelta / 1048576.0);
  std::printf("  peak memory growth, whole run    %.2f MB (simulated target included)\n", peakGrowth / 1024.0);
  std::printf("  on a 921600-baud wire            %.1f s for %llu bytes\n", wire * wireSecondsPerByte,
              static_cast<unsigned long long>(wire));
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  benchDescriptorTable(65536, quick ? 1 : 3);
  return 0;
}
