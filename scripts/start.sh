#!/usr/bin/env bash
# Installs what is missing, builds Tessvane and starts it on the simulated
# target.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cli="$here/build/tessvane-cli"
"$cli" --device sim connect
"$cli" --device sim read 3
