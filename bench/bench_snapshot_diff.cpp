// Figures for large snapshots: diff of two, and the capture's time estimate.
//
//   bench_snapshot_diff [--quick]
//
// One CPU whose descriptor table holds 65536 (then 262144) entries, three in
// four of them objects of 64 bytes, captured in-process in binary mode with
// 16 KiB blocks over a channel that puts the wire's time (921600 baud 8-N-1)
// on the target's virtual clock. Then 64 of the small objects and one of the
// large ones change and a second snapshot is taken.
//
// The diff of the two is timed beside what reading every row of the extents
// of both files with one plain SELECT takes (the least a comparison of their
// bytes can cost). The capture's estimate (time so far plus time left) is
// held against the wire time it took in the end, and beside it the estimate
// the bytes' rate alone would give. A table of 4096 entries is captured for
// the estimate only.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/big_table.h"
#include "bench/wire_time_channel.h"
#include "link/clock.h"
#include "link/link.h"
#include "sim/sim_channel.h"
#include "sim/world.h"
#include "sim/world_system.h"
#include "snapshot/capture.h"
#include "snapshot/diff.h"

namespace {

using Clock = std::chrono::steady_clock;
using tv::bench::WireTimeChannel;
namespace fs = std::filesystem;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct World {
  std::shared_ptr<tv::sim::Target> target;
  std::shared_ptr<tv::VirtualClock> clock;
};

// One CPU with `limit` descriptor entries, laid as LayBigTable lays them, on
// a virtual clock.
World bigTable(uint32_t limit) {
  auto world = tv::sim::World::make("single");
  tv::sim::Cpu& cpu = *world->cpu(1);
  if (!tv::bench::LayBigTable(cpu, limit)) return {};
  World w{std::make_shared<tv::sim::Target>(std::move(world)), std::make_shared<tv::VirtualClock>()};
  w.target->executor().setRate({0, 0, std::chrono::microseconds(0)});
  w.target->setClock(w.clock);
  return w;
}

struct Report {
  double elapsed, secondsLeft;
  uint64_t done, total;
};

struct Taken {
  bool ok = false;
  double wire = 0;  // on the virtual clock: the wire's time
  std::vector<Report> reports;
};

Taken take(const World& w, const std::string& file) {
  Taken t;
  tv::Link link;
  link.DeviceHandle = std::make_unique<WireTimeChannel>(tv::sim::makeSimChannel(w.target), *w.clock);
  link.DeviceHandle->open();
  link.BinaryMode = true;
  link.BlockSize = 16384;
  link.LocalCpu = 1;
  tv::snapshot::CaptureOptions o;
  o.cpus = {1};
  o.localCpu = 1;
  fs::remove(file);
  const auto t0 = w.clock->now();
  const tv::snapshot::CaptureResult r =
      tv::snapshot::CaptureSnapshot(link, file, o, [&t](const tv::snapshot::CaptureProgress& p) {
        t.reports.push_back({p.elapsedSeconds, p.secondsLeft, p.done, p.total});
        return true;
      });
  t.ok = r.outcome.done();
  if (!t.ok) std::printf("  snapshot failed: %s\n", r.outcome.verdict().c_str());
  t.wire = std::chrono::duration<double>(w.clock->now() - t0).count();
  return t;
}

// The estimate of the whole capture's time at a report: the time so far and
// the time left, as the capture says, and as the rate of its bytes would say.
double estimated(const Report& r) { return r.secondsLeft < 0 ? NAN : r.elapsed + r.secondsLeft; }
double byRate(const Report& r) {
  if (r.done == 0 || r.elapsed <= 0) return NAN;
  return r.elapsed + static_cast<double>(r.total > r.done ? r.total - r.done : 0) * r.elapsed / static_cast<double>(r.done);
}

void printEstimate(const char* title, const Taken& t) {
  std::printf("%s\n", title);
  std::printf("  wire time taken (virtual clock)   %.0f s\n", t.wire);
  std::printf("  estimate of the whole time        capture's   by the bytes' rate\n");
  auto at = [&](double share) -> const Report& {
    for (const Report& r : t.reports)
      if (r.elapsed >= share * t.wire) return r;
    return t.reports.back();
  };
  char line[96];
  std::snprintf(line, sizeof line, "    at the first report (%.1f s)", t.reports.front().elapsed);
  std::printf("%-36s%6.0f s   %8.0f s\n", line, estimated(t.reports.front()), byRate(t.reports.front()));
  for (double share : {0.01, 0.1, 0.25, 0.5, 0.75, 0.9}) {
    const Report& r = at(share);
    std::snprintf(line, sizeof line, "    after %.0f%% of the time (%.0f s)", share * 100, r.elapsed);
    std::printf("%-36s%6.0f s   %8.0f s\n", line, estimated(r), byRate(r));
  }
  double worst = 0, worstRate = 0, worstAll = 0, lastOff = -1;
  for (const Report& r : t.reports) {
    const double e = std::fabs(estimated(r) / t.wire - 1);
    worstAll = std::max(worstAll, e);
    if (e > 0.2) lastOff = r.elapsed;
    if (r.elapsed < 0.01 * t.wire) continue;
    worst = std::max(worst, e);
    worstRate = std::max(worstRate, std::fabs(byRate(r) / t.wire - 1));
  }
  std::printf("  largest error from 1%% of the time on  %5.1f%%   %8.1f%%\n", worst * 100, worstRate * 100);
  std::printf("  largest error over every report      %5.1f%%\n", worstAll * 100);
  if (lastOff >= 0) std::printf("  last report off by more than 20%%    at %.2f s\n", lastOff);
}

// The reference: every row of the extents of a file, bytes included, through one SELECT.
bool plainSelect(const std::string& file, uint64_t& rows, uint64_t& bytes) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(db, "SELECT selector, offset, length, done, bytes FROM extents", -1, &s, nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 4));
    const int n = sqlite3_column_bytes(s, 4);
    ++rows;
    bytes += static_cast<uint64_t>(n);
    if (p && n > 0) bytes += p[n - 1] & 0;  // the bytes are there
  }
  ok = ok && rc == SQLITE_DONE;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return ok;
}

template <class F>
double best(int runs, F f) {
  double b = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    b = std::min(b, seconds(Clock::now() - t0));
  }
  return b;
}

bool diffFigures(uint32_t limit, const fs::path& dir) {
  World w = bigTable(limit);
  if (!w.target) {
    std::printf("could not grow the descriptor table to %u entries\n", limit);
    return false;
  }
  const std::string first = (dir / "first.tvs").string(), second = (dir / "second.tvs").string();
  const Taken t = take(w, first);
  if (!t.ok) return false;
  char title[96];
  std::snprintf(title, sizeof title, "capture of a CPU with %u descriptor entries", limit);
  printEstimate(title, t);

  // 64 small objects and a large one change, then the second snapshot.
  tv::sim::Cpu& cpu = *w.target->world().cpu(1);
  const uint8_t changed[4] = {1, 2, 3, 4};
  for (uint32_t k = 0; k < 64; ++k) {
    const uint32_t s = 256 + k * ((limit - 256) / 64);
    cpu.writeObject(s % 4 == 3 ? s - 1 : s, 60, changed, sizeof changed);
  }
  cpu.writeObject(0x28, 0x123456, changed, sizeof changed);
  if (!take(w, second).ok) return false;

  tv::snapshot::SnapshotFile a, b;
  std::string error;
  const auto t0 = Clock::now();
  if (!a.open(first, &error) || !b.open(second, &error)) {
    std::printf("diff: %s\n", error.c_str());
    return false;
  }
  const double open = seconds(Clock::now() - t0);
  uint64_t rows = 0, bytes = 0;
  bool selected = true;
  const double reference = best(3, [&] {
    rows = bytes = 0;
    selected = plainSelect(first, rows, bytes) && plainSelect(second, rows, bytes);
  });
  if (!selected) {
    std::printf("the plain SELECT failed\n");
    return false;
  }
  tv::snapshot::SnapshotDiff d;
  const double diff = best(3, [&] { d = tv::snapshot::DiffSnapshots(a, b); });
  std::string text, json;
  const double format = best(3, [&] {
    text = tv::snapshot::DiffText(d);
    json = tv::snapshot::DiffJson(d);
  });
  std::printf("diff of two such snapshots (65 objects changed)\n");
  std::printf("  reference: one plain SELECT of every extent row of both files, %llu rows, %.1f MB\n",
              static_cast<unsigned long long>(rows), static_cast<double>(bytes) / 1048576.0);
  std::printf("                                    %.3f s\n", reference);
  std::printf("  diff (DiffSnapshots)              %.3f s  (%.1f times the reference)\n", diff, diff / reference);
  std::printf("  its text and JSON                 %.3f s\n", format);
  std::printf("  opening both files (checked)      %.3f s\n", open);
  std::printf("  findings                          %zu objects changed\n",
              d.cpus.empty() ? size_t{0} : d.cpus[0].objects.size());
  fs::remove(first);
  fs::remove(second);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const fs::path dir = fs::temp_directory_path() / ("tessvane-bench-snapshot-diff-" + std::to_string(getpid()));
  fs::create_directories(dir);
  bool ok = true;
  {
    World w = bigTable(4096);
    const Taken t = w.target ? take(w, (dir / "small.tvs").string()) : Taken{};
    if (t.ok) printEstimate("capture of a CPU with 4096 descriptor entries", t);
    ok = t.ok;
  }
  for (uint32_t limit : quick ? std::vector<uint32_t>{16384} : std::vector<uint32_t>{65536, 262144})
    ok = ok && diffFigures(limit, dir);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
