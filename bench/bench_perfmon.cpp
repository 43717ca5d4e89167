// Figures for the performance monitor. Prints one line per measurement.
//
//   bench_perfmon [--quick]
//
// One sampling tick with 16 CPUs whose graphs are full, so every graph takes
// the erase-shift-redraw path: the graphs alone, the monitor's tick (16 "GP"
// exchanges with the in-process simulated target; the time inside the
// channel, where the target composes its replies, is shown apart), and the
// window's whole tick with the repaint of every changed graph and cell on the
// offscreen platform. Goal: under 4 ms a tick.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/timed_channel.h"
#include "link/link.h"
#include "perfmon/perf_graph.h"
#include "perfmon/widgets/pmon_form.h"
#include "sim/sim_channel.h"
#include "sim/world.h"

namespace {

using Clock = std::chrono::steady_clock;
using tv::bench::TimedChannel;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double mean() const { return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size()); }
  double p95() {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
  }
};

constexpr int kCpus = 16;

std::shared_ptr<tv::sim::Target> sixteenCpus() {
  auto world = std::make_unique<tv::sim::World>("bench", 1);
  for (int c = 1; c <= kCpus; ++c) world->addCpu(static_cast<uint8_t>(c));
  return std::make_shared<tv::sim::Target>(std::move(world));
}

// `spread` 0..1: the samples vary by that share of 4 performance units around
// 1.5 (0.25: the steady load of the simulated target; 1: anything from 0 to
// 4 from one sample to the next, the most pixels a tick can touch).
void benchGraphs(int ticks, double spread, const char* what) {
  std::vector<tv::PerfGraph> graphs(kCpus);
  std::mt19937 rng(1);
  const double lo = spread >= 1 ? 0 : 15000 * (1 - spread), hi = spread >= 1 ? 40000 : 15000 * (1 + spread);
  std::uniform_real_distribution<double> d(lo, hi);
  auto v = [&] { return static_cast<uint32_t>(d(rng)); };
  for (auto& g : graphs)
    for (int i = 0; i < 256; ++i) g.addSample(v(), v(), v(), 10000);
  Figures f;
  for (int t = 0; t < ticks; ++t) {
    const auto t0 = Clock::now();
    for (auto& g : graphs) g.addSample(v(), v(), v(), 10000);
    f.add(ms(Clock::now() - t0));
  }
  std::printf("graphs only, %d full graphs, erase-shift-redraw, %s: mean %.3f ms, p95 %.3f ms a tick\n", kCpus, what,
              f.mean(), f.p95());
}

void benchWindow(int ticks) {
  auto target = sixteenCpus();
  auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(target));
  TimedChannel* channel = timed.get();
  tv::Link link;
  link.DeviceHandle = std::move(timed);
  link.DeviceHandle->open();
  link.LocalCpu = 1;
  tv::MessageLog log;
  tv::PerfMonitorSettings settings;
  std::vector<uint8_t> cpus;
  for (int c = 1; c <= kCpus; ++c) cpus.push_back(static_cast<uint8_t>(c));
  const std::string path = "/tmp/bench_perfmon_" + std::to_string(::getpid()) + ".ini";
  tv::TPMonForm form(link, log, settings, cpus, [] { return true; }, path);
  form.resize(1400, 900);
  form.show();
  QApplication::processEvents();
  form.timer()->stop();  // ticks are driven here
  for (int i = 0; i < 260; ++i) form.monitor().tick();
  form.refreshViews();
  for (auto* v : form.graphViews()) v->repaint();

  Figures core, window, inside;
  uint64_t painted = 0, paintedBefore = 0;
  for (auto* v : form.graphViews()) paintedBefore += v->paints();
  for (int t = 0; t < ticks; ++t) {
    channel->inside = {};
    const auto t0 = Clock::now();
    form.monitor().tick();
    const auto t1 = Clock::now();
    const double device = ms(channel->inside);
    // As the window does it: the changed graphs and cells are marked, and the
    // next event loop pass paints them in one go.
    form.refreshViews();
    QApplication::processEvents();
    const auto t2 = Clock::now();
    core.add(ms(t1 - t0) - device);
    inside.add(device);
    window.add(ms(t2 - t0) - device);
  }
  std::printf("monitor tick, %d CPUs (16 GP exchanges), host side: mean %.3f ms, p95 %.3f ms\n", kCpus, core.mean(),
              core.p95());
  std::printf("  time inside the simulated target's channel (not counted): mean %.3f ms\n", inside.mean());
  std::printf("window tick with the repaint of the changed graphs and cells, offscreen: mean %.3f ms, p95 %.3f ms (goal < 4 ms)\n",
              window.mean(), window.p95());
  for (auto* v : form.graphViews()) painted += v->paints();
  std::printf("  graphs painted per tick: %.1f of %d\n", double(painted - paintedBefore) / ticks, kCpus);
  form.close();
  std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int ticks = quick ? 20 : 200;
  benchGraphs(ticks, 0.25, "samples within +-25 %");
  benchGraphs(ticks, 1.0, "samples anywhere from 0 to 4 (worst case)");
  benchWindow(ticks);
  return 0;
}
