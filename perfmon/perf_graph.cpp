#include "perfmon/perf_graph.h"

#include <algorithm>
#include <cstring>

#include "link/host_file.h"

namespace tv {

namespace {

// Far-off points are kept at +-2^24: within the picture a segment to such a
// point has the same pixels as one to a point farther out on the same side
// (its minor coordinate moves by less than half a pixel over the visible
// part), and every product below stays within 64 bits.
constexpr int64_t kFar = int64_t{1} << 24;

int64_t clampFar(int64_t v) { return std::clamp(v, -kFar, kFar); }

// floor(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}

// One segment of the line routine (see the header).
struct Segment {
  int64_t x0, y0, dx, dy, n;
  bool xMajor;

  Segment(int64_t ax, int64_t ay, int64_t bx, int64_t by)
      : x0(ax), y0(ay), dx(bx - ax), dy(by - ay), n(std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy)),
        xMajor((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {}

  int64_t majorStep() const { return xMajor ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1); }
  int64_t minorDelta() const { return xMajor ? dy : dx; }
  // round(k * dminor / n), halves up.
  int64_t minorAt(int64_t k) const {
    return (xMajor ? y0 : x0) + floorDiv(2 * k * minorDelta() + n, 2 * n);
  }

  // The box that holds every pixel (brush included).
  int64_t minX() const { return std::min(x0, x0 + dx) - 1; }
  int64_t maxX() const { return std::max(x0, x0 + dx); }
  int64_t minY() const { return std::min(y0, y0 + dy) - 1; }
  int64_t maxY() const { return std::max(y0, y0 + dy); }

  bool contains(int64_t px, int64_t py) const {
    if (n == 0 || px < minX() || px > maxX() || py < minY() || py > maxY()) return false;
    const int64_t k = ((xMajor ? px - x0 : py - y0)) * majorStep();
    if (k < 0 || k >= n) return false;
    const int64_t m = minorAt(k);
    const int64_t p = xMajor ? py : px;
    return p == m - 1 || p == m;
  }

  // Calls f(x, y) for every pixel whose major coordinate lies in
  // [0, majorLimit); the caller clips the minor one. The minor coordinate
  // is stepped exactly as minorAt() computes it.
  template <typename F>
  void forEach(int64_t majorLimit, F&& f) const {
    if (n == 0) return;
    const int64_t s = majorStep();
    const int64_t start = xMajor ? x0 : y0;
    int64_t kLo, kHi;  // start + s*k in [0, majorLimit)
    if (s > 0) {
      kLo = -start;
      kHi = majorLimit - 1 - start;
    } else {
      kLo = start - (majorLimit - 1);
      kHi = start;
    }
    kLo = std::max<int64_t>(kLo, 0);
    kHi = std::min<int64_t>(kHi, n - 1);
    if (kLo > kHi) return;
    const int64_t twoN = 2 * n;
    const int64_t twoD = 2 * minorDelta();
    // minor = base + q with q = floor(num / 2n), num = 2 k d + n, r = num - q 2n.
    const int64_t base = xMajor ? y0 : x0;
    int64_t num = 2 * kLo * minorDelta() + n;
    int64_t q = floorDiv(num, twoN);
    int64_t r = num - q * twoN;
    for (int64_t k = kLo; k <= kHi; ++k) {
      const int64_t major = start + s * k;
      const int64_t minor = base + q;
      if (xMajor) {
        f(major, minor - 1);
        f(major, minor);
      } else {
        f(minor - 1, major);
        f(minor, major);
      }
      r += twoD;  // |2d| <= 2n: at most one step either way
      if (r >= twoN) {
        r -= twoN;
        ++q;
      } else if (r < 0) {
        r += twoN;
        --q;
      }
    }
  }
};

void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

PerfGraph::PerfGraph() : pixels_(static_cast<size_t>(kWidth) * kHeight) { reset(); }

void PerfGraph::fillBase() {
  std::fill(pixels_.begin(), pixels_.end(), kBackground);
  auto plainLine = [&](int64_t y, int width, uint32_t colour) {
    const Segment seg(0, y, kWidth, y);
    seg.forEach(kWidth, [&](int64_t x, int64_t py) {
      if (width == 1 && py != y) return;  // a 1-pixel pen keeps the point's own row
      if (py >= 0 && py < kHeight) pixels_[static_cast<size_t>(py) * kWidth + static_cast<size_t>(x)] = colour;
    });
  };
  plainLine(1, 2, kFrame);
  plainLine(kHeight - 2, 2, kFrame);
  for (int j = 0; j <= kBands; ++j) plainLine(100 * j + 10, 1, kBand);
  baseRow_.resize(kHeight);
  for (int y = 0; y < kHeight; ++y) baseRow_[static_cast<size_t>(y)] = pixels_[static_cast<size_t>(y) * kWidth];
}

void PerfGraph::reset() {
  fillBase();
  rowLo_ = kHeight;
  rowHi_ = -1;
  position_ = 0;
  ++version_;
}

int64_t PerfGraph::yOf(uint32_t value, uint32_t accumulation) {
  const uint64_t d = accumulation == 0 ? 1 : accumulation;
  const uint64_t num = uint64_t{100} * value;
  uint64_t q = num / d;
  const uint64_t r2 = 2 * (num % d);
  if (r2 > d || (r2 == d && (q & 1))) ++q;
  return kBaseline - static_cast<int64_t>(q);
}

void PerfGraph::drawSegment(uint32_t pen, const Point* before, Point from, Point to) {
  const Segment seg(from.x, from.y, to.x, to.y);
  const int64_t limit = seg.xMajor ? kWidth : kHeight;
  rowLo_ = static_cast<int>(std::min<int64_t>(rowLo_, std::max<int64_t>(seg.minY(), 0)));
  rowHi_ = static_cast<int>(std::max<int64_t>(rowHi_, std::min<int64_t>(seg.maxY(), kHeight - 1)));
  if (before) {
    const Segment prev(before->x, before->y, from.x, from.y);
    seg.forEach(limit, [&](int64_t x, int64_t y) {
      if (x < 0 || x >= kWidth || y < 0 || y >= kHeight || prev.contains(x, y)) return;
      pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] ^= pen;
    });
  } else {
    seg.forEach(limit, [&](int64_t x, int64_t y) {
      if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
      pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] ^= pen;
    });
  }
}

// Erasing every polyline, shifting the history by one sample and drawing the
// polylines again gives the base picture with the shifted polylines on it.
// The same picture comes from moving the picture 5 pixels to the left: each
// row of the base picture is of one colour, and the routine is the same at
// every x, so each segment lands where its successor in the shifted history
// is drawn. Two things differ: the vacated right-hand columns take the base
// colour, and the new first segment has no predecessor, so the pixels the
// old first segment held alone (those that move into the picture) are
// flipped back. Only the rows that hold polyline pixels move.
void PerfGraph::scroll() {
  for (int y = rowLo_; y <= rowHi_; ++y) {
    uint32_t* row = pixels_.data() + static_cast<size_t>(y) * kWidth;
    std::memmove(row, row + kStep, sizeof(uint32_t) * (kWidth - kStep));
    std::fill(row + kWidth - kStep, row + kWidth, baseRow_[static_cast<size_t>(y)]);
  }
  for (size_t s = 0; s < 3; ++s) {
    const auto& ys = ys_[s];
    const Segment first(0, ys[0], kStep, ys[1]);
    const Segment second(kStep, ys[1], 2 * kStep, ys[2]);
    first.forEach(first.xMajor ? kWidth : kHeight, [&](int64_t x, int64_t y) {
      if (x < kStep || y < 0 || y >= kHeight || second.contains(x, y)) return;
      pixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x - kStep)] ^= kPens[s];
    });
  }
  for (size_t s = 0; s < 3; ++s) {
    auto& v = values_[s];
    auto& y = ys_[s];
    std::copy(v.begin() + 1, v.end(), v.begin());
    std::copy(y.begin() + 1, y.end(), y.begin());
  }
}

void PerfGraph::addSample(uint32_t max, uint32_t avg, uint32_t min, uint32_t accumulation) {
  if (position_ == kSamples) {
    scroll();
    position_ = kSamples - 1;
  }
  const size_t p = static_cast<size_t>(position_);
  const uint32_t sample[3] = {max, avg, min};
  for (size_t s = 0; s < 3; ++s) {
    values_[s][p] = sample[s];
    ys_[s][p] = clampFar(yOf(sample[s], accumulation));
  }
  if (p > 0) {
    for (size_t s = 0; s < 3; ++s) {
      const auto& ys = ys_[s];
      const Point from{int64_t{kStep} * static_cast<int64_t>(p - 1), ys[p - 1]};
      const Point to{int64_t{kStep} * static_cast<int64_t>(p), ys[p]};
      if (p >= 2) {
        const Point before{int64_t{kStep} * static_cast<int64_t>(p - 2), ys[p - 2]};
        drawSegment(kPens[s], &before, from, to);
      } else {
        drawSegment(kPens[s], nullptr, from, to);
      }
    }
  }
  ++position_;
  ++version_;
}

std::vector<uint8_t> PerfGraph::bmpBytes() const {
  const uint32_t rowBytes = (kWidth * 3 + 3) & ~3u;
  const uint32_t imageBytes = rowBytes * kHeight;
  std::vector<uint8_t> out;
  out.reserve(54 + imageBytes);
  out.push_back('B');
  out.push_back('M');
  putLe(out, 54 + imageBytes, 4);  // file size
  putLe(out, 0, 4);                // reserved
  putLe(out, 54, 4);               // offset of the pixels
  putLe(out, 40, 4);               // BITMAPINFOHEADER
  putLe(out, kWidth, 4);
  putLe(out, kHeight, 4);          // positive: bottom-up rows
  putLe(out, 1, 2);                // planes
  putLe(out, 24, 2);               // bits per pixel
  putLe(out, 0, 4);                // BI_RGB
  putLe(out, imageBytes, 4);
  putLe(out, 3780, 4);             // 96 dots per inch
  putLe(out, 3780, 4);
  putLe(out, 0, 4);                // colours used
  putLe(out, 0, 4);                // important colours
  for (int y = kHeight - 1; y >= 0; --y) {
    const size_t rowStart = out.size();
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t p = pixel(x, y);
      out.push_back(static_cast<uint8_t>(p));        // blue
      out.push_back(static_cast<uint8_t>(p >> 8));   // green
      out.push_back(static_cast<uint8_t>(p >> 16));  // red
    }
    while (out.size() - rowStart < rowBytes) out.push_back(0);
  }
  return out;
}

bool PerfGraph::saveBmp(const std::string& path, std::string* error) const {
  const std::vector<uint8_t> bytes = bmpBytes();
  std::string why;
  if (WriteOutputFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why))
    return true;
  if (error) *error = why;
  return false;
}

}  // namespace tv
