#!/usr/bin/env bash
# "rfc2217:" devices end to end: tessvane-sim serves the simulated target on a
# pseudo-terminal, ser2net puts it on loopback ports (a telnet accepter with
# serial port control, a raw TCP accepter and a plain telnet accepter, all on
# the same node) and tessvane-cli talks through them:
#   - a binary dump of the 4 MiB object (which holds many FF bytes) through
#     rfc2217: is identical to the same dump from the in-process simulated target;
#   - a text-mode read through rfc2217: is identical too;
#   - FF bytes written through rfc2217: reach the target unescaped (read back
#     through the raw TCP accepter);
#   - a telnet server without serial port control is refused with the reason.
#   rfc2217_ser2net_test.sh TESSVANE_CLI TESSVANE_SIM [SER2NET]
set -uo pipefail
cli=$1
simbin=$2
ser2net=${3:-ser2net}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-rfc2217-XXXXXX")
sim_pid=""
s2n_pid=""
cleanup() {
  [ -n "$s2n_pid" ] && kill "$s2n_pid" 2>/dev/null && wait "$s2n_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$simbin" --pty >"$work/pty" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/pty" ] && break; sleep 0.1; done
pty=$(head -n 1 "$work/pty")
[ -e "$pty" ] || { echo "FAIL: tessvane-sim gave no pseudo-terminal: $(cat "$work/sim.err")" >&2; exit 1; }

# Three free loopback ports.
read -r p_rfc p_raw p_telnet < <(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')

# nodelay: ser2net sends the end of each reply at once instead of holding it
# until the earlier part is acknowledged.
cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &rfc2217
  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$p_rfc
  connector: serialdev,$pty,921600n81,local
  options:
    kickolduser: true
connection: &raw
  accepter: tcp(nodelay),127.0.0.1,$p_raw
  connector: serialdev,$pty,921600n81,local
  options:
    kickolduser: true
connection: &plain
  accepter: telnet,tcp(nodelay),127.0.0.1,$p_telnet
  connector: serialdev,$pty,921600n81,local
EOF
"$ser2net" -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
s2n_pid=$!

rfc=rfc2217:127.0.0.1:$p_rfc
# The first connect also waits for ser2net to listen.
connected=no
for _ in $(seq 50); do
  if "$cli" --device "$rfc" connect >"$work/connect.out" 2>&1; then connected=yes; break; fi
  sleep 0.1
done
if [ $connected != yes ]; then
  echo "FAIL: no connection through $rfc: $(cat "$work/connect.out")" >&2
  cat "$work/ser2net.log" >&2
  exit 1
fi
grep -q '^CPU list: ' "$work/connect.out" || fail "connect through $rfc printed no CPU list: $(cat "$work/connect.out")"

# The 4 MiB object in binary mode, in the largest blocks.
big=26
"$cli" --device sim --binary --block-size 32735 dump $big -o "$work/sim.bin" >/dev/null || fail "dump from sim"
start=$EPOCHREALTIME
"$cli" --device "$rfc" --binary --block-size 32735 dump $big -o "$work/rfc.bin" >"$work/dump.out" 2>&1 ||
  fail "dump through $rfc: $(cat "$work/dump.out")"
echo "4 MiB binary dump through $rfc: $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }') s"
[ "$(stat -c %s "$work/sim.bin")" = 4194304 ] || fail "the dump from sim is not 4 MiB"
cmp "$work/sim.bin" "$work/rfc.bin" || fail "the binary dump through $rfc differs from the one from sim"
ff=$(LC_ALL=C tr -dc '\377' <"$work/sim.bin" | wc -c)
[ "$ff" -gt 1000 ] || fail "the object holds only $ff FF bytes: the escaping was not exercised"

# Text mode, a short read.
"$cli" --device sim --text read $big F0 64 >"$work/sim.txt" || fail "text read from sim"
"$cli" --device "$rfc" --text read $big F0 64 >"$work/rfc.txt" 2>&1 || fail "text read through $rfc"
cmp -s "$work/sim.txt" "$work/rfc.txt" || fail "text read through $rfc differs: $(diff "$work/sim.txt" "$work/rfc.txt")"

# FF bytes written through rfc2217: and read back through the raw accepter.
"$cli" --device "$rfc" --binary write $big 100 FF00FFFF0DFF >"$work/write.out" 2>&1 ||
  fail "write through $rfc: $(cat "$work/write.out")"
"$cli" --device "tcp:127.0.0.1:$p_raw" --binary read $big 100 6 --radix byte >"$work/back.txt" 2>&1 ||
  fail "read back through tcp: $(cat "$work/back.txt")"
grep -qx '00000100 FF 00 FF FF 0D FF' "$work/back.txt" || fail "the target holds $(cat "$work/back.txt") after the write"

# A telnet server without serial port control.
"$cli" --device "rfc2217:127.0.0.1:$p_telnet" connect >"$work/plain.out" 2>&1
rc=$?
[ $rc = 3 ] || fail "connect to a plain telnet server exited $rc (want 3)"
grep -q 'does not offer serial port control' "$work/plain.out" || fail "plain telnet server: $(cat "$work/plain.out")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "rfc2217 checks passed"
