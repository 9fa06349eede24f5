#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, loopback and end-to-end).
# Usage: scripts/test.sh [extra ctest arguments]   (BUILD_DIR overrides the build directory)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

# The independent TWS client that checks our wire format from outside (pinned; best effort: its
# tests skip themselves when it is missing).
peer="${HOME:-.}/.cache/ztx-tws-peer"
if command -v npm >/dev/null && [[ ! -d "$peer/node_modules/@stoqey/ib" ]]; then
  timeout 180 npm install --silent --no-audit --no-fund --prefix "$peer" @stoqey/ib@1.6.10 \
    >/dev/null 2>&1 || echo "test: @stoqey/ib could not be installed; its peer tests will skip" >&2
fi
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j2
cd "$BUILD_DIR"
ctest --output-on-failure -j2 --timeout 120 "$@"
