#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, loopback and end-to-end).
# Usage: scripts/test.sh [extra ctest arguments]   (BUILD_DIR overrides the build directory)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$BUILD_DIR" -j2
cd "$BUILD_DIR"
ctest --output-on-failure -j2 --timeout 120 "$@"
