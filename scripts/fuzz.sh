#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, every library instrumented, ASan and
# UBSan) and runs each for SECONDS from its seed corpus:
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# New inputs go to a scratch folder, so fuzz/corpus stays as committed; with
# FUZZ_MERGE=1 the inputs that add coverage are merged into fuzz/corpus/<target>
# afterwards (use sparingly: the corpus is meant to stay small). Prints per
# target the executions, the coverage (edges and features) and the findings;
# a finding's input is kept under build-fuzz/findings/<target>/ and the script
# exits 1. Other settings: FUZZ_BUILD (build folder, default build-fuzz),
# FUZZ_JOBS (build jobs, default 2), FUZZ_ARGS (more libFuzzer options).
# FUZZ_BUILD may name a build folder configured with -DTESSVANE_FUZZ=ON
# (scripts/test.sh passes its sanitizer build, which is one).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"; shift
all=(fuzz_replies fuzz_layouts fuzz_sim_input fuzz_settings fuzz_isa fuzz_autorun_tsv)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all[@]}"); fi
for t in "${targets[@]}"; do
  if [ ! -d "$here/fuzz/corpus/$t" ]; then
    echo "scripts/fuzz.sh: unknown target $t (one of: ${all[*]})" >&2
    exit 2
  fi
done

build="${FUZZ_BUILD:-$here/build-fuzz}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
echo "== build the fuzz targets in $build =="
# A build folder already made for fuzzing (the sanitizer build of
# scripts/test.sh is one) is used as it is; any other is configured here.
if ! grep -qs '^TESSVANE_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DTESSVANE_FUZZ=ON -DTESSVANE_TESTS=OFF -DTESSVANE_BENCH=OFF >/dev/null
fi
ninja -C "$build" -j"${FUZZ_JOBS:-2}" "${targets[@]}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
read -r -a extra <<<"${FUZZ_ARGS:-}"

found=0
summary=()
for t in "${targets[@]}"; do
  echo "== $t: $seconds s =="
  mkdir -p "$scratch/$t/new" "$scratch/$t/artifacts"
  log="$scratch/$t/log"
  own=()
  # The simulated target keeps one world across inputs (building one costs
  # more than an input), so its heap grows by design: the leak check after
  # every input that allocates more than it frees would scan that world each
  # time. Leaks still show in the check at exit.
  [ "$t" = fuzz_sim_input ] && own=(-detect_leaks=0)
  status=0
  "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/$t/artifacts/" "${own[@]}" "${extra[@]}" \
    "$scratch/$t/new" "$here/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  # With -fork (FUZZ_ARGS) the jobs' totals are on the status lines instead.
  [ -n "$execs" ] || execs="$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')"
  cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)"
  crashes=("$scratch/$t/artifacts/"*)
  [ -e "${crashes[0]}" ] || crashes=()
  if [ "$status" -ne 0 ] || [ ${#crashes[@]} -gt 0 ]; then
    found=1
    keep="$build/findings/$t"
    mkdir -p "$keep"
    cp "$log" "$keep/log"
    [ ${#crashes[@]} -gt 0 ] && cp "${crashes[@]}" "$keep/"
    grep -E "ERROR|runtime error|SUMMARY|Test unit written|deadly signal|timeout" "$log" | head -20 || true
    echo "$t: exit $status, input(s) and log in $keep"
  fi
  if [ "${FUZZ_MERGE:-0}" = 1 ] && [ "$status" -eq 0 ]; then
    "$build/bin/$t" -merge=1 "$here/fuzz/corpus/$t" "$scratch/$t/new" >"$scratch/$t/merge.log" 2>&1
  fi
  summary+=("$(printf '%-18s %12s executions   %-22s %s finding(s)' "$t" "${execs:-?}" "${cov:-cov: ?}" "${#crashes[@]}")")
done

echo "== fuzzing summary ($seconds s per target) =="
printf '%s\n' "${summary[@]}"
exit "$found"
