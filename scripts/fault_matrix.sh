#!/usr/bin/env bash
# Runs every tessvane-cli operation under every link fault of the simulated
# target and writes the outcome table into docs/fault-matrix.md.
#   scripts/fault_matrix.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
table="$(mktemp)"
trap 'rm -f "$table"' EXIT
TESSVANE_FAULT_MATRIX="$table" "$build/bin/tests_faults" --gtest_brief=1
{
  cat <<'HEAD'
# Fault matrix

Every `tessvane-cli` operation against the simulated target, with one fault
injected into a reply in the middle of the operation (after the connection is
made), as `tests/faults/fault_matrix_test.cpp` runs it. Made by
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
- unplugged: the device is unplugged in place of the reply;
- after a replug: the device is plugged in again; `connect` and the same
  operation are run again on the same target.

The rows "dump to a link", "save-object to a link" and "dump to /dev/null"
write their host file through a symbolic link or into a character device:
the link stays a link, the device a device, and a fault leaves nothing short
under the name. A host output path that cannot be written (a missing folder,
a folder) is refused before the operation's first exchange, with nothing
created (`OutputPaths` in the same test file, for dump, save-object,
save-memory and snapshot).

What every cell must satisfy (the test fails otherwise): no crash; no run
longer than the time-outs allow; success only with the result of a clean run
(the same output, or for the flash commands, whose output passes on the
target's own messages, the effect checked on the target); a failure exits
with 1 (an exchange failed) or 3 (no device or no answer) and says why; an
operation that writes a host file keeps what it got and names the file; after
a replug the tool connects and works again. "exit 1 ... (partial file kept)"
means the bytes read are on disk (for `dump -o FILE`, in `FILE.part`, so that
a short file never passes for the object).

Operations that change the target (delete, run, create, flash rm, ...) may
have been carried out before the fault; after the replug they then say so
("already has the PSO", "has no file"), which is right.

HEAD
  cat "$table"
} > "$here/docs/fault-matrix.md"
echo "wrote docs/fault-matrix.md"
