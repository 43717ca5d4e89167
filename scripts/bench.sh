#!/usr/bin/env bash
# Builds the benchmarks (they are left out of every other build) and runs
# them, printing their figures:
#   scripts/bench.sh [BENCH...]     (default: every bench_* program)
# Build folder: BENCH_BUILD (default build). A release-like build with debug
# information, as the figures in the notes were taken.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$here/build}"
all=(bench_link bench_sysviews bench_browser bench_ops bench_dump bench_debugger bench_debugger_session bench_executor bench_perfmon
     bench_snapshot bench_gui_startup bench_python)
if [ $# -gt 0 ]; then benches=("$@"); else benches=("${all[@]}"); fi
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSVANE_BENCH=ON -- "${benches[@]}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for b in "${benches[@]}"; do
  echo "== $b =="
  "$build/bin/$b"
done
