// Where the main window goes when its stored bounds are restored: bounds
// that would leave the window off every screen (a monitor that is gone, a
// hand-edited settings file) are brought back onto one, and a size that no
// screen can show is cut to fit.
#pragma once

#include <vector>

#include "shell/settings.h"

namespace tv {

// The smallest size a restored window gets.
inline constexpr int32_t kMinWindowWidth = 320;
inline constexpr int32_t kMinWindowHeight = 240;

// `wanted` when its title strip (the top kGripHeight pixels, at least
// kGripWidth of them across) lies on one of the screens' available areas;
// otherwise the window, its size cut to that screen, placed inside the screen
// it overlaps most (the first screen when it overlaps none). A width or
// height below the minimum takes the design size; a window is never larger
// than the box around all screens. With no screens only the minimum applies.
inline constexpr int32_t kGripHeight = 24;
inline constexpr int32_t kGripWidth = 64;
WindowRect PlaceOnScreens(const WindowRect& wanted, const std::vector<WindowRect>& screens);

}  // namespace tv
