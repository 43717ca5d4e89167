/*
 * Checks where a window's wanted bounds end up for a given set of screens. The rectangles go in
 * and come out as plain values, so no real screen is needed; most cases compare the exact result,
 * and the last test asks only that the window lies within the right screen.
 */
#include "shell/window_placement.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(WindowPlacement, BoundsOnOrOffTheScreens) {
  const WindowRect left{0, 0, 1920, 1080};
  const WindowRect right{1920, 0, 1280, 1024};
  struct Case {
    const char* name;
    WindowRect wanted;
    std::vector<WindowRect> screens;
    WindowRect expected;
  };
  // A window 1000 wide that must fit a screen 1920 wide moves to left 920, and one 800 wide to
  // 1120. The window reaching from 1000 to 3000 covers 920 of the left screen's width and 1080 of
  // the right one's, so it goes to the right screen and shrinks to 1280. In the last case left
  // plus width does not fit in 32 bits.
  const Case cases[] = {
      {"design bounds on one screen", {406, 160, 1305, 675}, {left}, {406, 160, 1305, 675}},
      {"on the second screen", {2000, 100, 1000, 700}, {left, right}, {2000, 100, 1000, 700}},
      {"half off the right edge is moved wholly on", {1500, 100, 1000, 700}, {left}, {920, 100, 1000, 700}},
      {"spread over two screens stays", {1000, 100, 2000, 700}, {left, right}, {1000, 100, 2000, 700}},
      {"spread over two screens, title off both", {1000, -900, 2000, 700}, {left, right}, {1920, 0, 1280, 700}},
      {"on a screen that is gone", {2000, 100, 1000, 700}, {left}, {920, 100, 1000, 700}},
      {"far to the upper left", {-5000, -3000, 800, 600}, {left}, {0, 0, 800, 600}},
      {"title bar above the screen", {100, -400, 800, 600}, {left}, {100, 0, 800, 600}},
      {"title strip only a sliver on screen", {1900, 100, 800, 600}, {left}, {1120, 100, 800, 600}},
      {"larger than every screen", {0, 0, 5000, 4000}, {left}, {0, 0, 1920, 1080}},
      {"zero size takes the design size", {10, 10, 0, -5}, {left}, {10, 10, 1305, 675}},
      {"too small takes the design size", {10, 10, 100, 50}, {left}, {10, 10, 1305, 675}},
      {"no screens known", {-5000, -3000, 800, 600}, {}, {-5000, -3000, 800, 600}},
      {"huge values do not overflow", {2147483000, 2147483000, 2147483000, 2147483000}, {left},
       {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceOnScreens(c.wanted, c.screens), c.expected);
  }
}

TEST(WindowPlacement, LandsOnTheScreenItOverlapsMost) {
  const WindowRect a{0, 0, 1000, 800};
  const WindowRect b{1000, 0, 1000, 800};
  // Below both screens, mostly under b.
  const WindowRect r = PlaceOnScreens({1500, 2000, 600, 400}, {a, b});
  // The window spans 1500 to 2100, which shares 500 with b's width and nothing with a's.
  EXPECT_GE(r.left, b.left);
  EXPECT_LE(r.left + r.width, b.left + b.width);
  EXPECT_GE(r.top, b.top);
  EXPECT_LE(r.top + r.height, b.top + b.height);
}

}  // namespace
}  // namespace tv
