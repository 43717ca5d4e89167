#!/usr/bin/env bash
# Installs what is missing, builds Tessvane and runs every test: once on a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the GUI tour under the sanitizers with leak checking and every fuzz
# target briefly. Prints each stage's time at the end.
#
# Two builds: the normal one (g++), and one with clang under ASan + UBSan
# whose libraries also carry libFuzzer's coverage instrumentation, so the
# sanitizer tests, the GUI tour and the fuzz targets share it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen

stages=()
stage_start=0
begin() { echo "== $1 =="; stage_name="$1"; stage_start=$(date +%s); }
end() { stages+=("$(printf '%5d s  %s' $(( $(date +%s) - stage_start )) "$stage_name")"); }
report() {
  echo "== stage times =="
  for s in "${stages[@]}"; do echo "$s"; done
}
trap report EXIT

begin "set-up"
bash "$here/scripts/setup.sh"
end

begin "build"
bash "$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
end
begin "test"
(cd "$here/build" && ctest --output-on-failure -j2 --timeout 300)
end

begin "build under ASan + UBSan"
bash "$here/scripts/build.sh" "$here/build-asan" $(bash "$here/scripts/sanitize_options.sh")
end
begin "test under ASan + UBSan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$here/build-asan" && ctest --output-on-failure -j2 --timeout 600)
end

begin "GUI tour under ASan + UBSan with leak checking, on a virtual X display"
bash "$here/scripts/gui_tour.sh" "$here/build-asan"
end

begin "fuzz every target briefly (libFuzzer, clang, ASan + UBSan)"
FUZZ_BUILD="$here/build-asan" FUZZ_JOBS="$(nproc)" bash "$here/scripts/fuzz.sh" 5
end
