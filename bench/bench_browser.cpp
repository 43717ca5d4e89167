// Figures for the memory grid: Page Down through the 16 MiB object of the
// simulated target (selector 28, four segments).
//
//   bench_browser [--quick]
//
// 1. The model alone (an in-memory source): host time per page for a grid of
//    40 visible rows in three radix modes, over the whole object, and the
//    same for a 4 KiB object paged round and round: a page costs the same
//    whatever the object's size.
// 2. Through the link to the in-process simulated target, text and binary
//    transfer modes: the tool's own host time per page (time inside the
//    channel, where the simulated target does its work, is taken out), the
//    object bytes asked for per page against the visible rows, and the time
//    the page's exchanges take on a 921600-baud 8-N-1 wire.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/timed_channel.h"
#include "browser/memory_view.h"
#include "link/link.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/world.h"

namespace {

using Clock = std::chrono::steady_clock;
using tv::GridKey;
using tv::MemoryView;
using tv::RadixMode;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A grid of 40 data rows; 7-pixel characters, 900 pixels wide.
tv::GridMetrics metrics() {
  tv::GridMetrics m;
  m.width = 900;
  m.height = 41 * 16;
  m.rowHeight = 16;
  m.textWidth = [](std::string_view t) { return static_cast<int>(7 * t.size()); };
  return m;
}

class MemorySourceInRam : public tv::MemorySource {
 public:
  explicit MemorySourceInRam(size_t n) : bytes(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  }
  int32_t length(uint32_t) override { return static_cast<int32_t>(bytes.size()); }
  bool readRange(uint32_t, uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override {
    if (uint64_t{offset} + count > bytes.size()) return false;
    out.assign(bytes.begin() + offset, bytes.begin() + offset + count);
    asked += count;
    return true;
  }
  std::vector<uint8_t> bytes;
  uint64_t asked = 0;
};

using tv::bench::TimedChannel;

// ---------------------------------------------------------------- 1
void benchModel(size_t objectBytes, RadixMode mode, int maxPages, const char* what) {
  MemorySourceInRam src(objectBytes);
  MemoryView v;
  v.radix = mode;
  v.enter(0x28);
  const tv::GridMetrics m = metrics();
  v.ensureBuilt(src, m);
  const uint64_t rowBytes = v.bytesPerRow();
  const int rows = v.rowCount() - 1;
  src.asked = 0;
  int pages = 0;
  bool exact = true;
  auto t0 = Clock::now();
  while (pages < maxPages) {
    uint64_t before = src.asked;
    const uint32_t start = v.windowStart;
    // At the end Page Down starts again with the last row: a small object
    // goes round and round, the big one ends there.
    const bool moved = v.key(GridKey::PageDown, 1, src) && v.windowStart != start;
    v.ensureBuilt(src, m);
    if (!moved) {
      if (objectBytes > 65536) break;
      before = src.asked;
      v.key(GridKey::CtrlHome, 1, src);
      v.ensureBuilt(src, m);
    }
    const uint64_t visible = std::min<uint64_t>(uint64_t(v.rowCount() - 1) * rowBytes, objectBytes - v.windowStart);
    exact &= src.asked - before == visible;
    ++pages;
  }
  const double s = seconds(Clock::now() - t0);
  std::printf("  %-22s %-10s %6d pages  %7.2f us/page  %2d rows x %3llu bytes  fetched = visible rows: %s\n", what,
              std::string(tv::InfoOf(mode).menuText).c_str(), pages, 1e6 * s / pages, rows,
              static_cast<unsigned long long>(rowBytes), exact ? "yes" : "NO");
}

// ---------------------------------------------------------------- 2
void benchLink(bool binary, int32_t blockSize, int maxPages) {
  tv::sim::resetSharedTargets();
  auto target = tv::sim::sharedTarget("sim");
  tv::Link link;
  auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(target));
  TimedChannel* channel = timed.get();
  link.DeviceHandle = std::move(timed);
  link.DeviceHandle->open();
  link.BinaryMode = binary;
  link.BlockSize = blockSize;
  // The object bytes asked for: the counts of the "RO" commands.
  uint64_t asked = 0;
  int commands = 0;
  link.setTrace([&](const tv::TraceEvent& e) {
    if (e.kind != tv::TraceEvent::Sent) return;
    ++commands;
    std::string line(e.bytes.begin(), e.bytes.end());
    if (line.rfind("RO ", 0) == 0 && !line.empty() && line.back() == '\r') {
      const size_t blank = line.find_last_of(' ');
      asked += std::stoull(line.substr(blank + 1));
    }
  });
  tv::LinkMemorySource source(link);
  MemoryView v;
  v.enter(tv::sim::sel::Big16M);
  const tv::GridMetrics m = metrics();
  v.ensureBuilt(source, m);
  if (v.objectLength != 16u << 20) {
    std::printf("  the object's length came as %u!\n", v.objectLength);
    return;
  }
  const uint64_t rowBytes = v.bytesPerRow();
  const int rows = v.rowCount() - 1;
  channel->inside = {};
  channel->wireBytes = 0;
  asked = 0;
  commands = 0;
  int pages = 0;
  bool exact = true;
  auto t0 = Clock::now();
  while (pages < maxPages) {
    const uint64_t before = asked;
    const uint32_t start = v.windowStart;
    if (!v.key(GridKey::PageDown, 1, source) || v.windowStart == start) break;
    v.ensureBuilt(source, m);
    // The last page holds what is left of the object.
    exact &= asked - before == std::min<uint64_t>(uint64_t(v.rowCount() - 1) * rowBytes, v.objectLength - v.windowStart);
    ++pages;
  }
  const double total = seconds(Clock::now() - t0);
  const double host = total - seconds(channel->inside);
  const double wire = static_cast<double>(channel->wireBytes) * 10.0 / 921600.0;
  std::printf("  %-6s block %5d  %6d pages to offset %08X  host %7.1f us/page (device %7.1f us/page)  "
              "%4.1f exchanges/page  %5llu object bytes/page = %d rows x %llu: %s  wire %5.1f ms/page\n",
              binary ? "binary" : "text", blockSize, pages, v.windowStart, 1e6 * host / pages,
              1e6 * seconds(channel->inside) / pages, double(commands) / pages,
              static_cast<unsigned long long>(asked / std::max(pages, 1)), rows,
              static_cast<unsigned long long>(rowBytes), exact ? "yes" : "NO", 1e3 * wire / pages);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::printf("Memory grid, Page Down (40 visible rows, 900 pixels wide)\n");
  std::printf("1. The model over bytes in memory\n");
  for (RadixMode mode : {RadixMode::Byte, RadixMode::DWord, RadixMode::Float64}) {
    benchModel(16u << 20, mode, quick ? 2000 : 1 << 30, "16 MiB object");
    benchModel(4096, mode, quick ? 2000 : 20000, "4 KiB object");
  }
  std::printf("2. Through the link to the simulated target (16 MiB object 000028)\n");
  benchLink(false, 256, quick ? 200 : 2000);
  benchLink(true, 256, quick ? 200 : 2000);
  benchLink(true, tv::Link::MaxBlockSize(true), quick ? 500 : 1 << 30);
  return 0;
}
