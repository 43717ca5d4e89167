// Where the main window goes when its stored bounds are restored: bounds
// that would leave the window off every screen (a monitor that is gone, a
// hand-edited settings file) are brought back onto one, and a size that no
// screen can show is cut to fit.
#pragma once

#include <vector>

#include "settings/settings.h"

namespace tv {

// The smallest size a restored window gets.
inline constexpr int32_t kMinWindowWidth = 320;
inline constexpr int32_t kMinWindowHeight = 240;

// Where the window goes: a width or height below the minimum takes the design
// size, and no window is larger than the box around all screens. A window
// that the screen it overlaps most (the nearest one when it overlaps none)
// can hold is moved wholly onto that screen. A larger one, spread over
// several screens, stays where it is while its title strip (the top
// kGripHeight pixels, at least kGripWidth of them across) lies on a screen;
// otherwise it is cut to that screen and moved onto it. With no screens only
// the minimum applies. Screens are given by their available areas.
inline constexpr int32_t kGripHeight = 24;
inline constexpr int32_t kGripWidth = 64;
WindowRect PlaceOnScreens(const WindowRect& wanted, const std::vector<WindowRect>& screens);

}  // namespace tv
