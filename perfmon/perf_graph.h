// One CPU's performance graph: the history of the last 256 samples and the
// off-screen picture of it, 1280 x 420 pixels, built without any toolkit so
// it can be checked pixel by pixel.
//
// Picture: a dark background (606060h), white frame lines at y = 1 and
// y = 418 (2-pixel pen), grey band lines (808080h) at y = 10, 110 ... 410
// (1-pixel pen), and three polylines (maximum, average, minimum) drawn with a
// 2-pixel exclusive-or pen, so drawing a segment again removes it and
// restores exactly what lay underneath.
//
// Geometry: sample i lies at x = 5i; a counter v lies at
// y = 410 - round(100 v / accumulation), halves to even, so a performance of 1
// is 100 pixels and 0 lies on the bottom band line. Values above 4.1 leave the
// picture at the top and are clipped.
//
// Scrolling: once 256 samples are shown, a new sample erases the polylines,
// shifts the history by one and draws them again; the picture this gives is
// built by moving the rows that hold polyline pixels (see scroll()), bit for
// bit the same.
//
// The line routine (pinned by the tests): a segment from P0 to P1 visits
// n = max(|dx|, |dy|) points, k = 0 .. n - 1 (P1 itself is left to the next
// segment); along the major axis the coordinate is P0 + k, along the minor
// axis P0 + round(k * dminor / n) with halves rounded up. Each point paints
// two pixels across the major axis: (x, y - 1) and (x, y) when the segment
// runs mostly horizontally, (x - 1, y) and (x, y) otherwise. A segment of a
// polyline leaves out the pixels its predecessor of the same polyline already
// painted, so every pixel of a polyline is flipped exactly once and joints
// show no notches; the erase pass uses the same rule and restores the picture
// bit for bit. The 2-pixel plain pen of the frame covers rows y - 1 and y.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

class PerfGraph {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 420;
  static constexpr int kSamples = 256;
  static constexpr int kStep = 5;          // pixels between samples
  static constexpr int kBands = 4;         // 100-pixel bands
  static constexpr int kBaseline = 100 * kBands + 10;

  // Pixels as 0xFFRRGGBB.
  static constexpr uint32_t kBackground = 0xFF606060u;
  static constexpr uint32_t kFrame = 0xFFFFFFFFu;
  static constexpr uint32_t kBand = 0xFF808080u;
  // The exclusive-or pens (the alpha byte is left alone).
  static constexpr uint32_t kMaxPen = 0x00BF7F5Fu;
  static constexpr uint32_t kAvgPen = 0x007FBF5Fu;
  static constexpr uint32_t kMinPen = 0x00403FBFu;

  enum Series : int { Max = 0, Avg = 1, Min = 2 };
  static constexpr std::array<uint32_t, 3> kPens{kMaxPen, kAvgPen, kMinPen};

  PerfGraph();

  // Background, frame and band lines over the whole picture (the polylines
  // are gone); the position goes back to 0. The stored counters stay until
  // the next samples overwrite them.
  void reset();

  // Adds one sample; its y is taken with `accumulation` (0.01 us units; 0 is
  // taken as 1). The first sample after a reset is only stored; from the
  // second on each sample extends the three polylines; past 256 samples the
  // picture scrolls one step to the left.
  void addSample(uint32_t max, uint32_t avg, uint32_t min, uint32_t accumulation);

  // y of a counter for an accumulation, before clipping.
  static int64_t yOf(uint32_t value, uint32_t accumulation);

  int position() const { return position_; }
  // The counters of the stored samples, index 0 the oldest.
  uint32_t counter(Series s, int index) const { return values_[s][static_cast<size_t>(index)]; }
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)]; }
  // Grows by one at every change of the picture, so a view repaints only
  // the graphs that changed.
  uint64_t version() const { return version_; }

  // The picture as a Windows bitmap file (24 bits per pixel, bottom-up rows).
  std::vector<uint8_t> bmpBytes() const;
  // Through the checked host-file writer (WriteOutputFile).
  bool saveBmp(const std::string& path, std::string* error = nullptr) const;

 private:
  struct Point {
    int64_t x, y;
  };
  void drawSegment(uint32_t pen, const Point* before, Point from, Point to);
  void scroll();
  void fillBase();

  std::vector<uint32_t> pixels_;
  std::array<std::array<uint32_t, kSamples>, 3> values_{};
  std::array<std::array<int64_t, kSamples>, 3> ys_{};  // y of each stored sample as drawn
  int position_ = 0;
  uint64_t version_ = 0;
  std::vector<uint32_t> baseRow_;  // the colour of each row of the base picture
  int rowLo_ = kHeight, rowHi_ = -1;  // rows that may hold polyline pixels
};

}  // namespace tv
