#!/usr/bin/env bash
# Throughput of "rfc2217:" against raw "tcp:" through the same ser2net, in
# front of tessvane-sim on a pseudo-terminal, and "tty:" straight on the
# pseudo-terminal for reference. Each figure is the best of RUNS runs of
# tessvane-cli, start-up and connection included:
#   - binary dumps of the 4 MiB object in blocks of 32735 (the largest) and 4096;
#   - a binary read of 64 KiB in blocks of 256 (exchange-bound);
# with ser2net's accepters set to nodelay and left at their default.
#   scripts/bench_rfc2217.sh [BUILD_DIR]     (default build; RUNS=3)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
runs=${RUNS:-3}
cli=$build/bin/tessvane-cli
simbin=$build/bin/tessvane-sim
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$cli" ] && [ -x "$simbin" ] || { echo "build tessvane-cli and tessvane-sim in $build first" >&2; exit 2; }
[ -x "$ser2net" ] || { echo "ser2net is not installed (scripts/setup.sh installs it)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-bench-rfc2217-XXXXXX")
# shellcheck source=ser2net_front.sh
. "$here/scripts/ser2net_front.sh"
trap 'ser2net_front_stop; rm -rf "$work"' EXIT
ser2net_front_start "$simbin" "$ser2net" "$work" \
  "telnet(rfc2217),tcp(nodelay)" "tcp(nodelay)" "telnet(rfc2217),tcp" "tcp"
pty=$(head -n 1 "$work/pty")

# best_seconds ARGS...: the best wall time of `runs` runs of tessvane-cli.
best_seconds() {
  local best="" i start took
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    "$cli" "$@" >/dev/null 2>"$work/err" || { echo "failed: $* : $(cat "$work/err")" >&2; echo 0; return; }
    took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}

measure() {  # LABEL BYTES ARGS...
  local label=$1 bytes=$2
  shift 2
  local s
  s=$(best_seconds "$@")
  awk -v l="$label" -v s="$s" -v n="$bytes" \
    'BEGIN { if (s > 0) printf "%-52s %7.3f s  %8.1f KiB/s\n", l, s, n / 1024 / s; else printf "%-52s failed\n", l }'
}

devices=("rfc2217:127.0.0.1:${FRONT_PORTS[0]}" "tcp:127.0.0.1:${FRONT_PORTS[1]}"
         "rfc2217:127.0.0.1:${FRONT_PORTS[2]}" "tcp:127.0.0.1:${FRONT_PORTS[3]}" "tty:$pty")
names=("rfc2217, ser2net nodelay" "tcp, ser2net nodelay" "rfc2217, ser2net default" "tcp, ser2net default"
       "tty, no ser2net")
echo "best of $runs runs; 4 MiB = 4194304 bytes"
for i in "${!devices[@]}"; do
  d=${devices[$i]}
  measure "${names[$i]}: dump 4 MiB, block 32735" 4194304 --device "$d" --binary --block-size 32735 dump 26 -o "$work/out.bin"
  measure "${names[$i]}: dump 4 MiB, block 4096" 4194304 --device "$d" --binary --block-size 4096 dump 26 -o "$work/out.bin"
  measure "${names[$i]}: read 64 KiB, block 256" 65536 --device "$d" --binary --block-size 256 read 26 0 65536
done
