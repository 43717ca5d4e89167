#!/bin/sh
# Runs the protocol client test against the built programs (paths in the
# environment). Skips (77) only when node is not installed.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
node="${TESSVANE_NODE:-}"
case "$node" in ""|*-NOTFOUND) node="$(command -v node || true)" ;; esac
if [ -z "$node" ]; then
  echo "node is not installed: scripts/setup.sh installs it"
  exit 77
fi
if [ ! -d "$here/node_modules/@vscode/debugadapter-testsupport" ]; then
  echo "the client package is missing: run scripts/setup.sh (npm ci in tests/dap/client)"
  exit 1
fi
exec "$node" "$here/dap_client_test.js"
