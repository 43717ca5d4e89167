// The snapshot's time estimate. What the model says each exchange moves is
// what the wire carries; the fit to the time so far takes the line rate and
// the time each exchange adds; the entries of a table still to come are
// foreseen from the latest read; and a whole capture's estimate (time so far
// plus time left) stays within a fifth of the time the capture takes on a
// wire modelled on the target's virtual clock, from the first hundredth of
// that time on: large tables, several CPUs, a turnaround per exchange, text
// mode with small blocks, a resumed capture. The command line shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "bench/wire_time_channel.h"
#include "cli/transfer_progress.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/read_memory.h"
#include "sim/sim_channel.h"
#include "sim/world.h"
#include "sim/world_system.h"
#include "snapshot/capture.h"
#include "snapshot/time_estimate.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using snapshot::LinkWork;
using std::chrono::microseconds;

void StopProcesses(sim::Target& t) { t.executor().setRate({0, 0, std::chrono::microseconds(0)}); }

// After the standard entries, three in four are objects of 64 bytes, the
// fourth free.
std::unique_ptr<sim::World> bigTable(uint32_t limit) {
  auto world = sim::World::make("single");
  sim::Cpu& cpu = *world->cpu(1);
  EXPECT_TRUE(sim::GrowDescriptorTable(cpu, limit));
  for (uint32_t s = 256; s < limit; ++s) {
    if (s % 4 == 3) continue;
    sim::DescriptorEntry e;
    e.base = (0x100000000ull + uint64_t{s} * 64) / 32;
    e.taskId = 0x0101;
    e.typeByte = sim::TypeByte(sim::EntryType::Object, sim::kAttrRE | sim::kAttrWE, 3);
    e.upperLimit = 2;
    cpu.setEntry(s, e);
    cpu.memory().lay(e.base * 32, 64, sim::Fill::pattern(s));
  }
  return world;
}

// A target on a virtual clock, reached over a wire whose time that clock shows.
struct Wire {
  std::shared_ptr<sim::Target> target;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  bench::WireTimeChannel* channel = nullptr;
  Link link;
  Wire(std::unique_ptr<sim::World> world, bool binary, int32_t block, microseconds turnaround = microseconds(0))
      : target(std::make_shared<sim::Target>(std::move(world))) {
    StopProcesses(*target);
    target->setClock(clock);
    auto c = std::make_unique<bench::WireTimeChannel>(sim::makeSimChannel(target), *clock, turnaround);
    channel = c.get();
    link.DeviceHandle = std::move(c);
    EXPECT_TRUE(link.DeviceHandle->open());
    link.BinaryMode = binary;
    link.BlockSize = block;
    link.LocalCpu = 1;
  }
};

TEST(TimeEstimateTest, EachExchangeMovesWhatTheModelSays) {
  struct Case {
    const char* what;
    bool memory;  // an "RR", else the "RO" blocks of an object
    uint32_t selector;
    uint64_t bytes;
    bool binary;
    int32_t block;
    uint8_t cpu;
  };
  const Case cases[] = {
      {"a table read", true, 0, 4096, false, 256, 1},
      {"a short table read, routed", true, 0, 1000, false, 256, 2},
      {"an object of 64 bytes", false, 0x10, 64, true, 16384, 1},
      {"an object of 4 MiB in binary blocks, routed", false, 0x26, 4u << 20, true, 16384, 5},
      {"an object of 1000 bytes in text blocks", false, 0x20, 1000, false, 256, 1},
      {"an object of 4 MiB in the largest text block", false, 0x26, 4u << 20, false, 8000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wire w(sim::World::make("sim"), c.binary, c.block);
    const CpuRoute route = CpuRoute::To(c.cpu, 1);
    std::vector<uint8_t> buf(c.bytes);
    const uint64_t before = w.channel->wireBytes;
    LinkWork model;
    if (c.memory) {
      ASSERT_TRUE(ReadMemory(w.link, 0x10000, static_cast<uint32_t>(c.bytes), route, buf.data()).complete);
      model = snapshot::MemoryReadWork(static_cast<uint32_t>(c.bytes), !route.attached());
    } else {
      const auto block = static_cast<uint64_t>(w.link.EffectiveBlockSize());
      for (uint64_t at = 0; at < c.bytes; at += block) {
        const auto n = static_cast<uint16_t>(std::min<uint64_t>(block, c.bytes - at));
        ASSERT_TRUE(w.link.ReadObject(c.selector, static_cast<uint32_t>(at), n, route, buf.data() + at)) << at;
      }
      model = snapshot::ObjectReadWork(c.bytes, w.link.EffectiveBlockSize(), c.binary, !route.attached());
      EXPECT_EQ(model.exchanges, std::ceil(static_cast<double>(c.bytes) / static_cast<double>(block)));
    }
    EXPECT_EQ(model.chars, static_cast<double>(w.channel->wireBytes - before));
  }
}

TEST(TimeEstimateTest, TheTimeFitsTheLineRateAndWhatEachExchangeAdds) {
  constexpr double kLine = 92160;  // characters a second at 921600 baud
  struct Case {
    const char* what;
    LinkWork moved;
    double elapsed;
    LinkWork left;
    double seconds;
  };
  const Case cases[] = {
      // Nothing measured yet: the line rate and a bridge's 2 ms an exchange.
      {"nothing moved yet", {}, 0, {kLine, 100}, 1.2},
      {"no time passed", {kLine, 10}, 0, {kLine, 100}, 1.2},
      // The line rate exactly: exchanges add nothing.
      {"at the line rate", {kLine, 10}, 1.0, {2 * kLine, 100}, 2.0},
      // Half a second more over 10 exchanges: 50 ms each.
      {"50 ms an exchange", {kLine, 10}, 1.5, {kLine, 100}, 6.0},
      // Faster than the line (a network device): its own rate.
      {"faster than the line", {kLine, 10}, 0.5, {kLine, 100}, 0.5},
  };
  for (const Case& c : cases) {
    snapshot::CaptureTimeEstimate e;
    e.moved(c.moved);
    e.objectsBegin(c.left);
    EXPECT_NEAR(e.secondsLeft(c.elapsed), c.seconds, 1e-9) << c.what;
  }
}

TEST(TimeEstimateTest, ATableIsForeseenFromItsLatestEntriesAndCpusFromThosePlanned) {
  const LinkWork table{10000, 8}, first{500, 5}, latest{128, 2};
  snapshot::CaptureTimeEstimate e;
  e.expectCpus(3);
  e.cpuBegins();
  EXPECT_LT(e.secondsLeft(0), 0) << "nothing known yet";
  e.tableBegins(table);
  e.tableRead({1250, 1});
  // The first plan, from the table's start, foresees nothing.
  e.tablePlanned(128, 1024, first);
  // The CPUs to come are taken to be like this one as far as it is known.
  EXPECT_EQ(e.left(), (LinkWork{8750, 7} + first) + (table + first) * 2);
  e.tableRead({1250, 1});
  // 128 entries more brought `latest`: the 768 to come bring six times that.
  e.tablePlanned(256, 1024, first + latest);
  EXPECT_EQ(e.left(), (LinkWork{7500, 6} + first + latest * 7) + (table + first + latest * 7) * 2);
  // Planned: its objects exactly, and the others like it.
  const LinkWork objects{2000, 20};
  e.cpuPlanned(objects);
  EXPECT_EQ(e.left(), objects + (table + objects) * 2);
  // The object reads: what is pending, less what was read and what will not be.
  e.objectsBegin({5000, 50});
  e.objectRead({1000, 10});
  e.objectsDropped({500, 5});
  EXPECT_EQ(e.left(), (LinkWork{3500, 35}));
  e.objectsDropped({9999, 99});
  EXPECT_EQ(e.left(), LinkWork{}) << "never below nothing";
}

struct Estimates {
  std::vector<std::pair<double, double>> reports;  // elapsed, estimate of the whole time
  double taken = 0;
};

// Every report of a capture from the first hundredth of its time on
// estimates its whole time within a fifth.
void ExpectWithinAFifth(const Estimates& e, const std::string& what) {
  ASSERT_FALSE(e.reports.empty()) << what;
  ASSERT_GT(e.taken, 0) << what;
  size_t checked = 0;
  for (const auto& [elapsed, whole] : e.reports) {
    if (elapsed < 0.01 * e.taken) continue;
    ++checked;
    ASSERT_NEAR(whole, e.taken, 0.2 * e.taken) << what << ": at " << elapsed << " s of " << e.taken << " s";
  }
  EXPECT_GT(checked, 0u) << what;
}

snapshot::CaptureResult capture(Wire& w, const std::string& file, std::vector<uint8_t> cpus, Estimates& e,
                                uint64_t stopAfter = UINT64_MAX, bool resume = false) {
  snapshot::CaptureOptions o;
  o.cpus = std::move(cpus);
  o.localCpu = 1;
  o.resume = resume;
  const auto t0 = w.clock->now();
  uint64_t reports = 0;
  const snapshot::CaptureResult r = snapshot::CaptureSnapshot(w.link, file, o, [&](const snapshot::CaptureProgress& p) {
    EXPECT_GE(p.secondsLeft, 0) << "an estimate from the first report on";
    e.reports.push_back({p.elapsedSeconds, p.elapsedSeconds + p.secondsLeft});
    return ++reports < stopAfter;
  });
  e.taken = std::chrono::duration<double>(w.clock->now() - t0).count();
  return r;
}

class CaptureEstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessvane-estimate-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(CaptureEstimateTest, AWholeCaptureIsEstimatedWithinAFifthOfItsTime) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<sim::World>()> world;
    std::vector<uint8_t> cpus;
    bool binary;
    int32_t block;
    microseconds turnaround;
  };
  const Case cases[] = {
      {"a table of 4096 entries", [] { return bigTable(4096); }, {1}, true, 16384, microseconds(0)},
      {"a table of 16384 entries, 2 ms an exchange", [] { return bigTable(16384); }, {1}, true, 16384,
       microseconds(2000)},
      {"three CPUs, 1 ms an exchange", [] { return sim::World::make("sim"); }, {1, 2, 5}, true, 16384,
       microseconds(1000)},
      {"text mode in blocks of 1024", [] { return sim::World::make("single"); }, {1}, false, 1024, microseconds(0)},
  };
  for (const Case& c : cases) {
    Wire w(c.world(), c.binary, c.block, c.turnaround);
    Estimates e;
    const snapshot::CaptureResult r = capture(w, path("estimated.tvs"), c.cpus, e);
    ASSERT_TRUE(r.outcome.done()) << c.what << ": " << r.outcome.verdict();
    ExpectWithinAFifth(e, c.what);
    fs::remove(path("estimated.tvs"));
  }
}

TEST_F(CaptureEstimateTest, AResumedCaptureIsEstimatedOnWhatIsLeft) {
  Wire w(bigTable(8192), true, 16384, microseconds(500));
  const std::string file = path("resumed.tvs");
  Estimates first, rest;
  const snapshot::CaptureResult stopped = capture(w, file, {1}, first, 3000);
  ASSERT_EQ(stopped.outcome.kind, Outcome::Kind::Partial) << stopped.outcome.verdict();
  const snapshot::CaptureResult r = capture(w, file, {1}, rest, UINT64_MAX, true);
  ASSERT_TRUE(r.outcome.done()) << r.outcome.verdict();
  ExpectWithinAFifth(rest, "the resumed run");
}

TEST(TimeEstimateTest, TheCommandLineShowsTheCapturesEstimate) {
  VirtualClock clock;
  std::ostringstream err;
  cli::ProgressStyle style;
  style.show = true;
  style.blockSize = 256;  // text mode: 8 MiB would bring the slow-transfer note
  {
    cli::ProgressLine line(err, clock, style);
    line.growingTotal();
    line.update(4096, 8u << 20, 95.2);
    clock.advance(std::chrono::seconds(6));
    line.update(1u << 20, 16u << 20, 700);
  }
  // No note from a total that is not known yet; the time left is the capture's.
  EXPECT_EQ(err.str(),
            "4.0 KiB of 8.0 MiB (0%), 01:36 left\n"
            "1.0 MiB of 16.0 MiB (6%), 170.0 KiB/s, 11:40 left\n");
}

}  // namespace
}  // namespace tv
