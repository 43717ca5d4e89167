#!/usr/bin/env bash
# Installs what is missing, builds Tessvane and runs every test: once on a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

echo "== build and test =="
bash "$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$here/build" && ctest --output-on-failure -j2 --timeout 300)

echo "== build and test under ASan + UBSan =="
bash "$here/scripts/build.sh" "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DTESSVANE_SANITIZE=ON -DTESSVANE_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$here/build-asan" && ctest --output-on-failure -j2 --timeout 600)

echo "== GUI tour under ASan + UBSan with leak checking, on a virtual X display =="
bash "$here/scripts/gui_tour.sh" "$here/build-asan"

echo "== fuzz every target briefly (libFuzzer, clang, ASan + UBSan) =="
FUZZ_JOBS="$(nproc)" bash "$here/scripts/fuzz.sh" 5
