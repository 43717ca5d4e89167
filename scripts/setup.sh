#!/usr/bin/env bash
# Installs every Debian package Tessvane needs to build, test and run, and
# the npm packages of the debug adapter's protocol client test. With
# --no-test-client (scripts/start.sh, which runs no test) the npm packages are
# left out. Safe to run again; does nothing when everything is already there.
set -euo pipefail
test_client=1
for arg in "$@"; do
  case "$arg" in
    --no-test-client) test_client=0 ;;
    *) echo "usage: scripts/setup.sh [--no-test-client]" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqt6serialport6 libgl-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev xxd xvfb xauth x11-apps imagemagick
  help2man dpkg-dev man-db desktop-file-utils ccache ser2net lintian
  nlohmann-json3-dev nodejs npm
  pybind11-dev python3-dev python3-pytest python3-labgrid
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  # Some nodejs builds carry npm and conflict with the separate package.
  [ "$p" = npm ] && command -v npm >/dev/null 2>&1 && continue
  missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The debug adapter's protocol client test: its npm packages, installed again
# when they are missing or older than the lock file.
client="$(cd "$(dirname "$0")/.." && pwd)/tests/dap/client"
installed="$client/node_modules/.package-lock.json"
if [ "$test_client" = 1 ] && [ -f "$client/package-lock.json" ] && command -v npm >/dev/null 2>&1; then
  if [ ! -f "$installed" ] || [ "$client/package-lock.json" -nt "$installed" ]; then
    (cd "$client" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
