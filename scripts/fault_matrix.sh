#!/usr/bin/env bash
# Runs every tessvane-cli operation under every link fault of the simulated
# target and against the network peers of the test (a busy serial server, an
# endless telnet negotiation) and writes the outcome table into
# docs/fault-matrix.md.
#   scripts/fault_matrix.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
table="$(mktemp)"
trap 'rm -f "$table"' EXIT
# The table is written also when cells break the rules (the test says which):
# the page then shows what the tool does, and the script fails.
status=0
TESSVANE_FAULT_MATRIX="$table" "$build/bin/tests_faults" --gtest_brief=1 || status=$?
if [ ! -s "$table" ]; then
  echo "fault_matrix.sh: the test wrote no matrix" >&2
  exit 1
fi
{
  cat <<'HEAD'
# Fault matrix

Every `tessvane-cli` operation against the simulated target, with one fault
injected into a reply in the middle of the operation (after the connection is
made), and against two network peers on loopback ports, as
`tests/faults/fault_matrix_test.cpp` runs it. Made by
`scripts/fault_matrix.sh`; the test checks every cell on each CI run.

- noise before the echo: 11 stray bytes (NUL, FFh, `#`, `>`, a piece of an
  `RO` echo, LF) before the reply;
- truncated reply: only the first 5 bytes of the reply come;
- no reply: the reply never comes;
- reply after the time-out: the reply comes 600 ms late (the read time-out is
  200 ms), so its bytes arrive during the next exchange;
- target refuses (ER): the target takes every write and command (WO, WB,
  DO, CP, RP, SP, KP, WF, RF, DF, EA) but refuses it: "ER", or the message
  "Refused" to a flash command; an operation that writes or commands must
  fail (exit 1), one that only reads must give its clean result;
- refused read: the read in the middle of the operation's reads (`RO`, `RR`
  or `GL`) is answered with its echo, `\r\nError\r\n` and the status byte,
  as the target answers a read of a free selector; a failure exits 1 and says
  "refused by the target at" that command ("no read after the connection":
  the operation reads nothing itself);
- garbled reply: the reply in the middle of those with a byte the protocol
  fixes comes with that byte's bit 6 flipped and its length kept: the `#` of
  a binary read's data marker, a digit of a text dump (`RO`, `RR`; the first
  of its middle byte), else the status byte. A failure exits 1 and says
  "garbled reply to" that command; a success must give the clean result (the
  operation did without that reply, or the host takes it without a look at
  that byte, as it takes the closing bytes of `PL` and the status of `GS`);
- unplugged: the device is unplugged in place of the reply: exit 3, and the
  tool says the connection was lost;
- after a replug: the device is plugged in again; `connect` and the same
  operation are run again on the same target;
- connection lost mid-block: the first half of the reply goes out, then the
  target closes the connection for good (as a network peer that goes away):
  exit 3, the loss said, what was read kept;
- server busy: the operation against a server that answers every connection
  with "Port's device already in use" and closes it, as a serial-to-network
  server does while another connection holds its port (shown as `tcp:`; also
  run as `rfc2217:` against one that says something else); the tool tries
  again until its `--timeout` (500 ms here) and exits 3 naming the busy
  server (`--json`: `"fault": "server busy"`);
- endless or hostile telnet negotiation: the operation as `rfc2217:` against
  a telnet server that never agrees binary transmission or serial port
  control, keeps asking for other options and then starts a subnegotiation
  that never ends: the open gives up at the negotiation's time-out (real
  time, a few seconds) and the tool exits 3.

The rows "dump to a link", "save-object to a link" and "dump to /dev/null"
write their host file through a symbolic link or into a character device:
the link stays a link, the device a device, and a fault leaves nothing short
under the name. A host output path that cannot be written (a missing folder,
a folder) is refused before the operation's first exchange, with nothing
created (`OutputPaths` in the same test file, for dump, save-object,
save-memory and snapshot).

What every cell must satisfy (the test fails otherwise): no crash; no run
longer than the time-outs allow (the simulated target's on a virtual clock,
so a time-out costs no real time); success only with the result of a clean
run (the same output, or for the flash commands, whose output passes on the
target's own messages, the effect checked on the target); a failure exits
with 1 (an exchange failed) or 3 (no device, no answer, the connection lost)
as its fault calls for and says why; an operation that writes a host file
keeps what it got and names the file, and what it keeps is the start of what
a clean run writes (no byte the target did not send); after a replug the
tool connects and works again. "exit 1 ... (partial file kept)" means the
bytes read are on disk (for `dump -o FILE`, in `FILE.part`, so that a short
file never passes for the object). Against the network peers a run prints no
result and leaves no host file; the port in their messages is shown as PORT.

Operations that change the target (delete, run, create, flash rm, ...) may
have been carried out before the fault; after the replug they then say so
("already has the PSO", "has no file"), which is right.

HEAD
  cat "$table"
} > "$here/docs/fault-matrix.md"
echo "wrote docs/fault-matrix.md"
if [ "$status" -ne 0 ]; then
  echo "fault_matrix.sh: some cells break the rules (the test's failures above); the page shows them as they are" >&2
fi
exit "$status"
