#include "perfmon/perf_graph.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tv {

namespace {

__extension__ typedef __int128 Wide;

// floor(a / b) for b > 0.
Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}

// round(a / b), halves up, for b > 0.
int64_t roundHalfUp(Wide a, Wide b) { return static_cast<int64_t>(floorDiv(2 * a + b, 2 * b)); }

// One segment of the line routine (see the header).
struct Segment {
  int64_t x0, y0, dx, dy, n;
  bool xMajor;

  Segment(int64_t ax, int64_t ay, int64_t bx, int64_t by)
      : x0(ax), y0(ay), dx(bx - ax), dy(by - ay), n(std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy)),
        xMajor((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {}

  int64_t majorStep() const { return xMajor ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1); }
  int64_t minorAt(int64_t k) const { return (xMajor ? y0 : x0) + roundHalfUp(Wide{k} * (xMajor ? dy : dx), n); }

  bool contains(int64_t px, int64_t py) const {
    if (n == 0) return false;
    const int64_t k = ((xMajor ? px - x0 : py - y0)) * majorStep();
    if (k < 0 || k >= n) return false;
    const int64_t m = minorAt(k);
    const int64_t p = xMajor ? py : px;
    return p == m - 1 || p == m;
  }

  // Calls f(x, y) for every pixel whose major coordinate lies in
  // [0, majorLimit); the caller clips the minor one.
  template <typename F>
  void forEach(int64_t majorLimit, F&& f) const {
    if (n == 0) return;
    const int64_t s = majorStep();
    const int64_t start = xMajor ? x0 : y0;
    // start + s*k in [0, majorLimit)
    int64_t kLo, kHi;
    if (s > 0) {
      kLo = -start;
      kHi = majorLimit - 1 - start;
    } else {
      kLo = start - (majorLimit - 1);
      kHi = start;
    }
    kLo = std::max<int64_t>(kLo, 0);
    kHi = std::min<int64_t>(kHi, n - 1);
    for (int64_t k = kLo; k <= kHi; ++k) {
      const int64_t major = start + s * k;
      const int64_t minor = minorAt(k);
      if (xMajor) {
        f(major, minor - 1);
        f(major, minor);
      } else {
        f(minor - 1, major);
        f(minor, major);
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
}

void PerfGraph::reset() {
  fillBase();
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

void PerfGraph::drawPolyline(int series, int count) {
  const auto& ys = ys_[static_cast<size_t>(series)];
  const uint32_t pen = kPens[static_cast<size_t>(series)];
  for (int i = 1; i < count; ++i) {
    const Point from{int64_t{kStep} * (i - 1), ys[static_cast<size_t>(i - 1)]};
    const Point to{int64_t{kStep} * i, ys[static_cast<size_t>(i)]};
    if (i >= 2) {
      const Point before{int64_t{kStep} * (i - 2), ys[static_cast<size_t>(i - 2)]};
      drawSegment(pen, &before, from, to);
    } else {
      drawSegment(pen, nullptr, from, to);
    }
  }
}

void PerfGraph::addSample(uint32_t max, uint32_t avg, uint32_t min, uint32_t accumulation) {
  if (position_ == kSamples) {
    for (int s = 0; s < 3; ++s) drawPolyline(s, kSamples);  // erases
    position_ = kSamples - 1;
    for (int s = 0; s < 3; ++s) {
      auto& v = values_[static_cast<size_t>(s)];
      auto& y = ys_[static_cast<size_t>(s)];
      std::copy(v.begin() + 1, v.end(), v.begin());
      std::copy(y.begin() + 1, y.end(), y.begin());
    }
    for (int s = 0; s < 3; ++s) drawPolyline(s, kSamples - 1);
  }
  const size_t p = static_cast<size_t>(position_);
  const uint32_t sample[3] = {max, avg, min};
  for (size_t s = 0; s < 3; ++s) {
    values_[s][p] = sample[s];
    ys_[s][p] = yOf(sample[s], accumulation);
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
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (f) f.close();
  if (!f) {
    if (error) *error = std::string("cannot write ") + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tv
