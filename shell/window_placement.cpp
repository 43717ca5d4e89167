/*
 * Fits a wanted window rectangle to the given screens in steps: size limits first, then the choice
 * of a screen, then the move onto it. Edges are computed in 64 bits, because left plus width can
 * exceed 32 bits for extreme stored values.
 */
#include "shell/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace tv {

namespace {

// Length shared by two ranges; ranges that are apart or merely touch give 0.
int64_t overlap1(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

int64_t overlapArea(const WindowRect& a, const WindowRect& b) {
  return overlap1(a.left, int64_t{a.left} + a.width, b.left, int64_t{b.left} + b.width) *
         overlap1(a.top, int64_t{a.top} + a.height, b.top, int64_t{b.top} + b.height);
}

bool gripVisible(const WindowRect& w, const WindowRect& s) {
  const int64_t across = overlap1(w.left, int64_t{w.left} + w.width, s.left, int64_t{s.left} + s.width);
  const int64_t down = overlap1(w.top, int64_t{w.top} + std::min(w.height, kGripHeight), s.top,
                                int64_t{s.top} + s.height);
  // A window narrower than the grip needs its full width visible. One 800 wide with 50 pixels on
  // the screen fails, since 50 is less than 64.
  return across >= std::min(w.width, kGripWidth) && down > 0;
}

}  // namespace

WindowRect PlaceOnScreens(const WindowRect& wanted, const std::vector<WindowRect>& screens) {
  WindowRect r = wanted;
  const WindowRect design;
  // A small width is replaced, not raised to the minimum: 300 becomes the design width, while 320
  // stays.
  if (r.width < kMinWindowWidth) r.width = design.width;
  if (r.height < kMinWindowHeight) r.height = design.height;
  if (screens.empty()) return r;

  // No window larger than all screens together.
  int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (const WindowRect& s : screens) {
    x0 = std::min<int64_t>(x0, s.left);
    y0 = std::min<int64_t>(y0, s.top);
    x1 = std::max<int64_t>(x1, int64_t{s.left} + s.width);
    y1 = std::max<int64_t>(y1, int64_t{s.top} + s.height);
  }
  // Two screens 1920 wide side by side allow up to 3840. The inner maximum keeps the limit at 1 or
  // more.
  r.width = static_cast<int32_t>(std::min<int64_t>(r.width, std::max<int64_t>(x1 - x0, 1)));
  r.height = static_cast<int32_t>(std::min<int64_t>(r.height, std::max<int64_t>(y1 - y0, 1)));

  // The screen it overlaps most.
  const WindowRect* best = &screens.front();
  // Below any real area, so the first screen sets it to at least 0 and the test for no overlap
  // after the loop works.
  int64_t bestArea = -1;
  for (const WindowRect& s : screens) {
    const int64_t a = overlapArea(r, s);
    if (a > bestArea) {
      bestArea = a;
      best = &s;
    }
  }
  if (bestArea == 0) {
    // Overlapping none: the screen whose centre is nearest.
    double bestDistance = -1;
    const double cx = r.left + r.width / 2.0, cy = r.top + r.height / 2.0;
    for (const WindowRect& s : screens) {
      const double dx = s.left + s.width / 2.0 - cx, dy = s.top + s.height / 2.0 - cy;
      const double d = dx * dx + dy * dy;
      // Squared distances suffice for comparing; on a tie the earlier screen stays.
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        best = &s;
      }
    }
  }
  // A window that one screen can hold goes wholly onto that screen. A larger
  // one (spread over several screens) stays where it is while its title strip
  // can be reached.
  if (r.width > best->width || r.height > best->height) {
    for (const WindowRect& s : screens) {
      if (gripVisible(r, s)) return r;
    }
  }
  const WindowRect& s = *best;
  r.width = std::min(r.width, std::max(s.width, 1));
  r.height = std::min(r.height, std::max(s.height, 1));
  // The size is cut first so that the upper bound does not fall below the lower on a screen of
  // positive size. On a screen from 0 to 1920, a window 800 wide at 1500 moves to 1120.
  r.left = static_cast<int32_t>(std::clamp<int64_t>(r.left, s.left, int64_t{s.left} + s.width - r.width));
  r.top = static_cast<int32_t>(std::clamp<int64_t>(r.top, s.top, int64_t{s.top} + s.height - r.height));
  return r;
}

}  // namespace tv
