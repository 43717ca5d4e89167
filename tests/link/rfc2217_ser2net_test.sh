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
#   - a telnet server without serial port control is refused with the reason;
#   - while another connection holds the device, the open through rfc2217:
#     fails with ser2net's own words quoted.
# The accepters share the pseudo-terminal: before a step moves to another
# accepter the test waits until ser2net has let the device go.
#   rfc2217_ser2net_test.sh TESSVANE_CLI TESSVANE_SIM [SER2NET]
set -uo pipefail
cli=$1
simbin=$2
ser2net=${3:-ser2net}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-rfc2217-XXXXXX")
# shellcheck source=../../scripts/ser2net_front.sh
. "$(dirname "$0")/../../scripts/ser2net_front.sh"
holder=""
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; fi
  ser2net_front_stop
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# on_accepter PORT: the steps that follow use the accepter on PORT.
on_accepter() { ser2net_front_wait_free "$1" || fail "the device did not come free for port $1"; }

# nodelay: ser2net sends the end of each reply at once instead of holding it
# until the earlier part is acknowledged.
ser2net_front_start "$simbin" "$ser2net" "$work" "telnet(rfc2217),tcp(nodelay)" "tcp(nodelay)" "telnet,tcp(nodelay)" ||
  { echo "FAIL: setting up ser2net" >&2; exit 1; }
p_rfc=${FRONT_PORTS[0]}
p_raw=${FRONT_PORTS[1]}
p_telnet=${FRONT_PORTS[2]}

rfc=rfc2217:127.0.0.1:$p_rfc
"$cli" --device "$rfc" connect >"$work/connect.out" 2>&1 || fail "connect through $rfc: $(cat "$work/connect.out")"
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
on_accepter "$p_raw"
"$cli" --device "tcp:127.0.0.1:$p_raw" --binary read $big 100 6 --radix byte >"$work/back.txt" 2>&1 ||
  fail "read back through tcp: $(cat "$work/back.txt")"
grep -qx '00000100 FF 00 FF FF 0D FF' "$work/back.txt" || fail "the target holds $(cat "$work/back.txt") after the write"

# A telnet server without serial port control.
on_accepter "$p_telnet"
"$cli" --device "rfc2217:127.0.0.1:$p_telnet" connect >"$work/plain.out" 2>&1
rc=$?
[ $rc = 3 ] || fail "connect to a plain telnet server exited $rc (want 3)"
grep -q 'does not offer serial port control' "$work/plain.out" || fail "plain telnet server: $(cat "$work/plain.out")"

# The device held through the raw accepter: ser2net answers the telnet
# accepter with words and closes.
on_accepter "$p_raw"
/usr/bin/python3 -c '
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)
s.settimeout(0.5)
try:
    while s.recv(4096):
        pass
    print("refused", flush=True)
except socket.timeout:
    print("held", flush=True)
    time.sleep(60)' "$p_raw" >"$work/hold.out" 2>&1 &
holder=$!
for _ in $(seq 50); do [ -s "$work/hold.out" ] && break; sleep 0.1; done
if [ "$(cat "$work/hold.out")" = held ]; then
  "$cli" --device "$rfc" --timeout 1000 connect >"$work/busy.out" 2>&1
  rc=$?
  [ $rc = 3 ] || fail "connect while the device is held exited $rc (want 3)"
  grep -q "the serial server at 127.0.0.1:$p_rfc says its device is in use by another connection: \"[^\"]" "$work/busy.out" ||
    fail "connect while the device is held: $(cat "$work/busy.out")"
else
  fail "could not hold the device through port $p_raw: $(cat "$work/hold.out")"
fi
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=""

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "rfc2217 checks passed"
