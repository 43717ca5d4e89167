#!/usr/bin/env bash
# Installs what is missing, builds Tessvane and opens its main window
# connected to the simulated target. Without a display it shows the
# command-line tool on the simulated target instead. Only the two programs
# are built (no tests, no benchmarks), and no test's own packages are
# fetched, so the first start is quick.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" --no-test-client
bash "$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- tessvane tessvane-cli
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$here/build/bin/tessvane" --device sim "$@"
fi
echo "start.sh: no display, so the window cannot open; the command-line tool on the simulated target:" >&2
cli="$here/build/bin/tessvane-cli"
"$cli" --device sim connect
"$cli" --device sim read 3
