#!/usr/bin/env bash
# Remakes the pictures in docs/screenshots/ (the main window, the debugger and
# the performance monitor on the simulated target) with the scripted tour on
# a virtual X display.
#   scripts/screenshots.sh [BUILD_DIR]    (default: build, configured when missing)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target gui_tour -j"$(nproc)"
out="$here/docs/screenshots"
mkdir -p "$out"
QT_QPA_PLATFORM=xcb QT_NO_GLIB=1 xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  "$build/bin/gui_tour" --screenshots "$out" --monitor-ms 45000
ls -l "$out"/*.png
