// The graph picture, pixel by pixel: the base picture, the colours the
// exclusive-or pens give on the background, the pinned line routine, the
// erase-shift-redraw scrolling, clipping and the Windows bitmap file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "perfmon/perf_graph.h"
#include "support/output_paths.h"

namespace tv {
namespace {

// Drives PerfGraph with chosen counter samples and reads the picture back pixel by pixel, mostly
// as the set of pixels that differ from an empty graph. Expected lines come from SegmentPixels,
// which works out the covered pixels apart from the drawing code, using heights from yOf.
// Exclusive-or drawing makes this comparison strict: a pixel flipped twice looks untouched and
// drops out of the difference. The scrolling test compares a long-running graph with a fresh one
// given the last 256 samples, and the final tests check the bitmap bytes and how they are saved.
constexpr uint32_t kAcc = 10000;
constexpr uint32_t kOff = 0xFFFFFFFFu;  // far above the picture: clipped away

using Pixel = std::pair<int, int>;

// The pixels where two pictures differ.
std::set<Pixel> Diff(const PerfGraph& a, const PerfGraph& b) {
  std::set<Pixel> out;
  for (int y = 0; y < PerfGraph::kHeight; ++y)
    for (int x = 0; x < PerfGraph::kWidth; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) out.insert({x, y});
  return out;
}

// An independent statement of the line routine: points k = 0 .. n-1, the
// minor coordinate rounded with halves up, two pixels across the major axis.
std::set<Pixel> SegmentPixels(int x0, int y0, int x1, int y1) {
  std::set<Pixel> out;
  const int dx = x1 - x0, dy = y1 - y0;
  const int n = std::max(std::abs(dx), std::abs(dy));
  const bool xMajor = std::abs(dx) >= std::abs(dy);
  // k stops short of n, which leaves the end point to the next segment. From (0,410) to (5,400) n
  // is 10, and the last step, k = 9, reaches row 401.
  for (int k = 0; k < n; ++k) {
    if (xMajor) {
      const int x = x0 + (dx > 0 ? k : -k);
      // Adding n before dividing by 2n rounds halves up, and floor keeps that true for negative
      // offsets, where integer division would round toward zero. From (15,373) to (20,374) n is 5:
      // k = 2 gives floor(9/10) = 0 and k = 3 gives floor(11/10) = 1, so the row changes at x =
      // 18.
      const int y = y0 + static_cast<int>(std::floor((2.0 * k * dy + n) / (2.0 * n)));
      out.insert({x, y - 1});
      out.insert({x, y});
    } else {
      const int y = y0 + (dy > 0 ? k : -k);
      const int x = x0 + static_cast<int>(std::floor((2.0 * k * dx + n) / (2.0 * n)));
      out.insert({x - 1, y});
      out.insert({x, y});
    }
  }
  return out;
}

TEST(PerfGraph, BasePictureHasBackgroundFrameAndBands) {
  PerfGraph g;
  struct Row {
    int y;
    uint32_t colour;
  };
  // Rows beside a line are listed too, to pin its thickness: the band at 10 is one row between
  // background at 9 and 11, while the frame takes rows 0-1 and 417-418.
  const Row rows[] = {{0, PerfGraph::kFrame},   {1, PerfGraph::kFrame},   {2, PerfGraph::kBackground},
                      {9, PerfGraph::kBackground}, {10, PerfGraph::kBand}, {11, PerfGraph::kBackground},
                      {110, PerfGraph::kBand},  {210, PerfGraph::kBand},  {310, PerfGraph::kBand},
                      {409, PerfGraph::kBackground}, {410, PerfGraph::kBand}, {416, PerfGraph::kBackground},
                      {417, PerfGraph::kFrame}, {418, PerfGraph::kFrame}, {419, PerfGraph::kBackground}};
  for (const Row& r : rows)
    for (int x : {0, 640, PerfGraph::kWidth - 1}) EXPECT_EQ(g.pixel(x, r.y), r.colour) << x << "," << r.y;
  EXPECT_EQ(g.position(), 0);
}

TEST(PerfGraph, YIsTheBaselineLessOneHundredTimesThePerformanceHalvesToEven) {
  struct Case {
    uint32_t value, accumulation;
    int64_t y;
  };
  // 100 * 250 / 10000 is 2.5, which goes to the even 2 and so to row 408; rounding halves up would
  // give 407. The last case needs 64 bits, since 100 * 0xFFFFFFFF is 429496729500.
  const Case cases[] = {
      {0, kAcc, 410},    {10000, kAcc, 310}, {250, kAcc, 408},  // 2.5 -> 2
      {150, kAcc, 408},                                         // 1.5 -> 2
      {50, kAcc, 410},                                          // 0.5 -> 0
      {350, kAcc, 406},                                         // 3.5 -> 4
      {351, kAcc, 406},  {41000, kAcc, 0},   {41500, kAcc, -5},
      {0xFFFFFFFFu, 1, 410 - int64_t{100} * 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(PerfGraph::yOf(c.value, c.accumulation), c.y) << c.value;
}

TEST(PerfGraph, FirstSampleIsOnlyStoredTheSecondDrawsTheListedColours) {
  PerfGraph g;
  const PerfGraph base;
  g.addSample(25000, 15000, 5000, kAcc);  // y 160, 260, 360
  EXPECT_EQ(g.position(), 1);
  // A single sample has no partner to draw a segment from, yet it already advances the position.
  EXPECT_TRUE(Diff(g, base).empty());
  g.addSample(25000, 15000, 5000, kAcc);
  EXPECT_EQ(g.position(), 2);
  struct Line {
    int y;
    uint32_t shown;
  };
  const Line lines[] = {{160, 0xFFDF1F3Fu}, {260, 0xFF1FDF3Fu}, {360, 0xFF205FDFu}};
  for (const Line& l : lines) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(g.pixel(x, l.y - 1), l.shown) << x;
      EXPECT_EQ(g.pixel(x, l.y), l.shown) << x;
      EXPECT_EQ(g.pixel(x, l.y - 2), PerfGraph::kBackground);
      EXPECT_EQ(g.pixel(x, l.y + 1), PerfGraph::kBackground);
    }
    EXPECT_EQ(g.pixel(5, l.y), PerfGraph::kBackground) << "the end point belongs to the next segment";
  }
  EXPECT_EQ(Diff(g, base).size(), 3u * 5 * 2);
}

TEST(PerfGraph, SegmentsFollowTheLineRoutineAndJointsHaveNoNotches) {
  // Maximum: 0 -> 0.1 -> 0 -> 0.37 (steep, shallow and reversing segments);
  // the other two series lie far above the picture.
  const uint32_t max[] = {0, 1000, 0, 3700, 3600};
  PerfGraph g;
  std::set<Pixel> expected;
  for (int i = 0; i < 5; ++i) {
    g.addSample(max[i], kOff, kOff, kAcc);
    if (i > 0) {
      // Neighbouring segments can share pixels near a joint. The first covers (4,401) and (5,401)
      // at k = 9, the second (5,401) and (6,401) at k = 1. The set holds (5,401) once, so the
      // graph must flip it once as well; a second flip would restore the background and leave a
      // notch.
      const auto seg = SegmentPixels(5 * (i - 1), static_cast<int>(PerfGraph::yOf(max[i - 1], kAcc)), 5 * i,
                                     static_cast<int>(PerfGraph::yOf(max[i], kAcc)));
      for (const Pixel& p : seg)
        if (p.first >= 0) expected.insert(p);  // the picture's left edge clips
    }
  }
  const PerfGraph base;
  EXPECT_EQ(Diff(g, base), expected);  // every pixel of the polyline flipped exactly once
  for (const Pixel& p : expected) EXPECT_EQ(g.pixel(p.first, p.second), base.pixel(p.first, p.second) ^ PerfGraph::kMaxPen);
}

TEST(PerfGraph, ZeroLiesOnTheBottomBandLine) {
  PerfGraph g;
  g.addSample(kOff, kOff, 0, kAcc);
  g.addSample(kOff, kOff, 0, kAcc);
  // A flat line covers its own row and the one above, so zero flips the band at 410 and the
  // background at 409.
  EXPECT_EQ(g.pixel(2, 410), PerfGraph::kBand ^ PerfGraph::kMinPen);
  EXPECT_EQ(g.pixel(2, 409), 0xFF205FDFu);
  EXPECT_EQ(g.pixel(2, 411), PerfGraph::kBackground);
}

TEST(PerfGraph, PerformanceAboveFourPointOneIsClipped) {
  PerfGraph g;
  const PerfGraph base;
  g.addSample(50000, kOff, kOff, kAcc);  // 5.0: y = -90
  g.addSample(41500, kOff, kOff, kAcc);  // 4.15: y = -5
  EXPECT_TRUE(Diff(g, base).empty());
  // From 0 to far above: only the part inside the picture is drawn, the top
  // frame rows included.
  g.addSample(0, kOff, kOff, kAcc);
  // The end lies 429496729500 rows above the baseline. Five columns spread over that height leave
  // the visible part at x = 10, with x = 9 as its second pixel.
  g.addSample(0xFFFFFFFFu, kOff, kOff, 1);
  const auto diff = Diff(g, base);
  EXPECT_FALSE(diff.empty());
  std::set<int> rows;
  for (const Pixel& p : diff) rows.insert(p.second);
  EXPECT_EQ(*rows.begin(), 0);
  EXPECT_EQ(*rows.rbegin(), 410);
  EXPECT_EQ(g.pixel(10, 0), PerfGraph::kFrame ^ PerfGraph::kMaxPen);  // the steep line leaves at x = 10
}

TEST(PerfGraph, After257SamplesTheFirstHasScrolledOutAndTheEraseLeftNoTrace) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> value(0, 45000);  // crossing lines, some clipped
  std::vector<std::array<uint32_t, 3>> samples(257);
  for (auto& s : samples) s = {value(rng), value(rng), value(rng)};
  PerfGraph scrolled;
  for (const auto& s : samples) scrolled.addSample(s[0], s[1], s[2], kAcc);
  // The position stops at 256, the number of samples held. At five columns a step their 255
  // segments end at x = 1275, within the 1280 columns.
  EXPECT_EQ(scrolled.position(), 256);
  PerfGraph fresh;
  // Skipping sample 0 gives what the scrolled graph should still hold. The erase must flip exactly
  // the pixels the drawing flipped, or remains would be shifted along and show up here.
  for (size_t i = 1; i < samples.size(); ++i) fresh.addSample(samples[i][0], samples[i][1], samples[i][2], kAcc);
  EXPECT_TRUE(Diff(scrolled, fresh).empty());
  EXPECT_EQ(scrolled.counter(PerfGraph::Max, 0), samples[1][0]);
  EXPECT_EQ(scrolled.counter(PerfGraph::Min, 255), samples[256][2]);
  // Many more steps keep it exact.
  for (int i = 0; i < 300; ++i) {
    const std::array<uint32_t, 3> s{value(rng), value(rng), value(rng)};
    samples.push_back(s);
    scrolled.addSample(s[0], s[1], s[2], kAcc);
  }
  PerfGraph last;
  // There are 557 samples by now, so the reference graph is fed from index 301 on.
  for (size_t i = samples.size() - 256; i < samples.size(); ++i)
    last.addSample(samples[i][0], samples[i][1], samples[i][2], kAcc);
  EXPECT_TRUE(Diff(scrolled, last).empty());
}

TEST(PerfGraph, ResetWipesTheLinesAndStartsAtZero) {
  PerfGraph g;
  for (uint32_t i = 0; i < 300; ++i) g.addSample(i * 100, i * 50, i * 10, kAcc);
  const uint64_t before = g.version();
  g.reset();
  // The version must grow and not go back to a start value, or a comparison of versions could miss
  // the wipe.
  EXPECT_GT(g.version(), before);
  EXPECT_EQ(g.position(), 0);
  EXPECT_TRUE(Diff(g, PerfGraph()).empty());
  g.addSample(10000, 10000, 10000, kAcc);
  g.addSample(10000, 10000, 10000, kAcc);
  EXPECT_NE(g.pixel(0, 310), PerfGraph::kBand);  // starts again at x = 0
}

TEST(PerfGraph, WindowsBitmapIsBottomUpTwentyFourBitBgr) {
  PerfGraph g;
  g.addSample(25000, kOff, kOff, kAcc);
  g.addSample(25000, kOff, kOff, kAcc);
  const std::vector<uint8_t> b = g.bmpBytes();
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    // Reading from the highest byte down leaves the first byte in the low bits: 00 05 00 00
    // becomes 0x0500, the width of 1280.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
  };
  // A row takes 3840 bytes, a multiple of four, so no padding is added and the file has 1612854
  // bytes.
  ASSERT_EQ(b.size(), 54u + 1280u * 3 * 420);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(le(2, 4), b.size());
  EXPECT_EQ(le(10, 4), 54u);
  EXPECT_EQ(le(14, 4), 40u);
  EXPECT_EQ(le(18, 4), 1280u);
  EXPECT_EQ(le(22, 4), 420u);
  EXPECT_EQ(le(26, 2), 1u);
  EXPECT_EQ(le(28, 2), 24u);
  EXPECT_EQ(le(30, 4), 0u);
  // The bottom row is stored first: picture row 160 is file row 259, and pixel (2,160) starts at
  // byte 994620.
  auto at = [&](int x, int y) { return 54 + static_cast<size_t>(419 - y) * 3840 + static_cast<size_t>(x) * 3; };
  EXPECT_EQ(b[at(2, 160)], 0x3F);      // blue
  EXPECT_EQ(b[at(2, 160) + 1], 0x1F);  // green
  EXPECT_EQ(b[at(2, 160) + 2], 0xDF);  // red
  EXPECT_EQ(b[at(0, 0)], 0xFF);
  EXPECT_EQ(b[at(0, 419)], 0x60);
}

TEST(PerfGraph, TheBitmapFileFollowsTheRulesOfEveryHostOutputFile) {
  PerfGraph g;
  const std::vector<uint8_t> bmp = g.bmpBytes();
  test::ExpectOutputPathRules(
      [&](const std::string& p) {
        std::string error;
        const bool saved = g.saveBmp(p, &error);
        // A message must come with a failure and not with a success. The string is new for each
        // call, so an earlier message cannot count.
        EXPECT_EQ(saved, error.empty()) << error;
        return saved;
      },
      [&](const std::string& bytes) { EXPECT_EQ(bytes, std::string(bmp.begin(), bmp.end())); });
}

}  // namespace
}  // namespace tv
