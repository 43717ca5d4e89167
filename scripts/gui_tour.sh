#!/usr/bin/env bash
# Runs the scripted tour of the window (tests/tour/gui_tour.cpp) on a virtual
# X display in the AddressSanitizer + UndefinedBehaviorSanitizer build, with
# leak checking. Leaks inside the system libraries under the toolkit are
# suppressed (scripts/lsan-system.supp); any other leak, any sanitizer report
# and any failed step of the tour make the exit status non-zero.
#   scripts/gui_tour.sh [BUILD_DIR]    (default: build-asan, configured when missing)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-asan}"
if [ ! -f "$build/build.ninja" ]; then
  bash "$here/scripts/build.sh" "$build" $(bash "$here/scripts/sanitize_options.sh") -- gui_tour
else
  cmake --build "$build" --target gui_tour -j"$(nproc)"
fi

export QT_QPA_PLATFORM=xcb
# Qt's own event dispatcher: no GLib main loop between the toolkit and our
# code, so a suppression of a GLib leak can never hide one of ours.
export QT_NO_GLIB=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23
export LSAN_OPTIONS="suppressions=$here/scripts/lsan-system.supp:print_suppressions=1"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
start=$(date +%s)
status=0
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/bin/gui_tour" "${@:2}" || status=$?
echo "gui tour: exit status $status after $(( $(date +%s) - start )) s"
exit "$status"
