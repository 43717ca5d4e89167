// The PSO view against the simulated target: it reads the header and the
// context frames it walks, nothing else of the object, and gives the text
// the whole PSO's bytes give; a read that stops or is cancelled describes
// what came.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browser/browser_views.h"
#include "browser/pso_layout.h"
#include "layout_builders.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/outcome.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/target.h"
#include "sim/world.h"

namespace tv {
namespace {

using test::BuildPso;
using test::FrameDef;
using test::PsoDef;

constexpr uint32_t kBig = sim::sel::Big4M;  // 4 MiB, one segment
constexpr uint64_t kBigLength = 4u << 20;

class PsoViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::resetSharedTargets();
    target = sim::sharedTarget("sim");
    target->setClock(std::make_shared<VirtualClock>());  // lost replies time out at once
    link.DeviceHandle = sim::makeSimChannel(target);
    ASSERT_TRUE(link.DeviceHandle->open());
    link.BinaryMode = true;
    link.BlockSize = 4096;
  }
  sim::Cpu& cpu() { return *target->world().cpu(1); }
  // Lays the PSO over the start of the 4 MiB object.
  void place(const std::vector<uint8_t>& pso) { ASSERT_EQ(cpu().writeObject(kBig, 0, pso.data(), pso.size()), sim::Access::Ok); }
  std::vector<uint8_t> whole(uint32_t selector, uint64_t length) {
    std::vector<uint8_t> b(length);
    EXPECT_EQ(cpu().readObject(selector, 0, b.data(), b.size()), sim::Access::Ok);
    return b;
  }
  // The bytes the view asked for with "RO" since the last clearRecord().
  uint64_t bytesAskedFor() const {
    uint64_t n = 0;
    for (const sim::Received& r : target->received()) {
      if (r.text.rfind("RO ", 0) != 0) continue;
      std::istringstream words(r.text.substr(3));
      std::string selector, offset, count;
      words >> selector >> offset >> count;
      n += std::stoull(count);  // decimal
    }
    return n;
  }

  std::shared_ptr<sim::Target> target;
  Link link;
};

// The text of the PSO read in parts is the text of its whole bytes, and the
// view asks for no more than the header and the frames it walks (each part
// rounded up to a block).
TEST_F(PsoViewTest, ReadsOnlyTheHeaderAndTheFramesItWalks) {
  struct Case {
    const char* name;
    PsoDef pso;
    uint64_t needed;  // the bytes the text needs
  };
  auto def = [](uint32_t stackOffset, std::vector<FrameDef> frames) {
    PsoDef d;
    d.stackOffset = stackOffset;
    d.frames = std::move(frames);
    return d;
  };
  const uint32_t x16 = test::StandardSize(false) + 16, x32 = test::StandardSize(true) + 16;
  const Case cases[] = {
      {"one frame after the header", def(0x380, {FrameDef{}}), 64 + x16},
      {"two frames 3 MiB in", def(0x300000, {FrameDef{}, FrameDef{true, 24, 7, 0x1000}}), 64 + x16 + x32 + 24},
      {"the current frame runs past the end", def(kBigLength - 300, {FrameDef{}}), 64 + 300},
      {"a stack past the end", def(kBigLength + 64, {}), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<uint8_t> pso = BuildPso(c.pso);
    pso.resize(std::min<uint64_t>(pso.size(), kBigLength));
    place(pso);
    target->clearRecord();
    const TextViewResult r = PsoView(link, CpuRoute(), kBig);
    EXPECT_EQ(r.lines, DescribePso(whole(kBig, kBigLength)));
    EXPECT_GE(bytesAskedFor(), c.needed);
    EXPECT_LE(bytesAskedFor(), c.needed + 2 * 4096) << "bytes read that the text does not need";
    EXPECT_EQ(r.outcome.done(), !IsShortened(r.lines)) << r.outcome.verdict();
  }
}

// The 64 MiB object of all RAM as a PSO: a header of zeros and a first frame
// shorter than a standard context; one block of it is read.
TEST_F(PsoViewTest, AHugeObjectCostsItsHeaderAndFirstFrame) {
  const uint64_t length = *cpu().objectLength(4);
  ASSERT_EQ(length, 64u << 20);
  target->clearRecord();
  const TextViewResult r = PsoView(link, CpuRoute(), 4);
  EXPECT_EQ(r.lines, DescribePso(whole(4, length)));
  EXPECT_LE(bytesAskedFor(), 64u + 4096u);
}

// A read that stops part-way through the frames: the text is the one of the
// bytes up to where it stopped, marked, and the verdict is partial there; a
// progress that cancels before the last block needed stops it the same way,
// one that cancels after it changes nothing.
TEST_F(PsoViewTest, AStoppedOrCancelledReadDescribesWhatCame) {
  PsoDef d;
  d.stackOffset = 0x200000;
  d.frames = {FrameDef{}, FrameDef{true, 4096, 1, 2}, FrameDef{true, 8192, 3, 4}};  // about 16 KiB of frames
  const std::vector<uint8_t> pso = BuildPso(d);
  struct Case {
    const char* name;
    int truncateAfter;  // frame blocks that come whole before one is cut short; -1 none
    int cancelAfter;    // progress calls answered true before a false; -1 none
    const char* step;   // "" done
    uint64_t keptBlocks;
  };
  const Case cases[] = {
      {"the second block of the frames cut short", 1, -1, "RO", 1},
      {"the first block of the frames cut short", 0, -1, "RO", 0},
      {"cancelled after two blocks", -1, 1, kStepCancel, 2},
      {"cancelled after the last block", -1, 3, "", 0},
      {"never cancelled", -1, -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    place(pso);
    const std::vector<uint8_t> bytes = whole(kBig, kBigLength);
    if (c.truncateAfter >= 0) {
      sim::Fault fault;
      fault.kind = sim::FaultKind::Truncate;
      fault.keep = sim::kHalfReply;
      fault.word = "RO";
      fault.after = 1 + static_cast<unsigned>(c.truncateAfter);  // the header's read first
      target->injectFault(fault);
    }
    int calls = 0;
    uint64_t lastDone = 0;
    const TransferProgress progress = [&](uint64_t done, uint64_t total) {
      EXPECT_GT(done, lastDone);
      EXPECT_LE(done, total);
      lastDone = done;
      return c.cancelAfter < 0 || calls++ < c.cancelAfter;
    };
    const TextViewResult r = PsoView(link, CpuRoute(), kBig, {}, progress);
    if (*c.step == '\0') {
      EXPECT_TRUE(r.outcome.done()) << r.outcome.verdict();
      EXPECT_EQ(r.lines, DescribePso(bytes));
      continue;
    }
    const uint64_t stopped = d.stackOffset + c.keptBlocks * 4096;
    EXPECT_EQ(r.outcome.step, c.step) << r.outcome.verdict();
    EXPECT_EQ(r.outcome.kind, Outcome::Kind::Partial) << r.outcome.verdict();
    ViewLines expected = DescribePso(std::span<const uint8_t>(bytes.data(), stopped));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_TRUE(r.lines.back().shortened);
    EXPECT_NE(r.lines.back().text.find(Hex(stopped, 8) + "h of its " + std::to_string(kBigLength) + " bytes"),
              std::string::npos)
        << r.lines.back().text;
    expected.push_back(r.lines.back());
    EXPECT_EQ(r.lines, expected);
  }
}

}  // namespace
}  // namespace tv
