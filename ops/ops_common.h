// What the process and storage operations share: the progress callback of a
// long transfer, the pause of the flash commands, the hexadecimal entry note;
// host file access (link/host_file.h) comes with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/clock.h"
#include "link/host_file.h"
#include "link/progress.h"

namespace tv {

class Link;

// Writes a command line exactly as typed with a CR, never routed, and returns
// whatever arrives within the read time-out (16 MiB at most).
std::string SendRawLine(Link& link, const std::string& text);

// A pause of the given milliseconds. The window passes one that keeps its
// events flowing; null waits on the clock (the link's, so a simulated target
// in virtual time costs no wall time).
using Pause = std::function<void(int milliseconds)>;
void RunPause(const Pause& pause, int milliseconds, Clock& clock);

// What a hexadecimal entry will send, said before it is sent: the low
// `digits` × 4 bits of HexToInt64 of the text, as "Sends 0000001F" when the
// text is clean hexadecimal (blanks around it allowed, at most `digits`
// digits), else with a warning in front: the conversion stays as it is.
struct HexEntryNote {
  bool clean = true;
  std::string text;
};
HexEntryNote DescribeHexEntry(std::string_view entry, int digits);

}  // namespace tv
