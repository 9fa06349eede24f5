#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, loopback and end-to-end).
# Usage: scripts/test.sh [--sanitize address|thread] [extra ctest arguments]
#   (BUILD_DIR overrides the build directory; JOBS the build's parallelism, default 2)
# --sanitize builds everything with AddressSanitizer + UBSan, or ThreadSanitizer, in a folder of
# its own (build-asan / build-tsan) and runs the same tests there.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
asked=false
case "${1:-}" in
  --sanitize=*) asked=true; sanitize=${1#--sanitize=}; shift ;;
  --sanitize) asked=true; sanitize=${2:-}; shift; [[ $# -gt 0 ]] && shift ;;
esac
if $asked; then
  case "$sanitize" in
    address) BUILD_DIR=${BUILD_DIR:-build-asan} ;;
    thread) BUILD_DIR=${BUILD_DIR:-build-tsan} ;;
    *) echo "test: --sanitize takes address or thread, not '$sanitize'" >&2; exit 2 ;;
  esac
  # Stop at the first report, with its stack. Suppressions (third-party code only) are read from
  # scripts/sanitizer/<tool>.supp when the file is there.
  supp() { [[ -f scripts/sanitizer/$1.supp ]] && echo ":suppressions=$PWD/scripts/sanitizer/$1.supp"; true; }
  export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_init_order=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1$(supp ubsan)}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-print_suppressions=0$(supp lsan)}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1$(supp tsan)}
fi

bash scripts/bootstrap.sh

# The independent TWS client that checks our wire format from outside (pinned; best effort: its
# tests skip themselves when it is missing).
peer="${HOME:-.}/.cache/ztx-tws-peer"
if command -v npm >/dev/null && [[ ! -d "$peer/node_modules/@stoqey/ib" ]]; then
  timeout 180 npm install --silent --no-audit --no-fund --prefix "$peer" @stoqey/ib@1.6.10 \
    >/dev/null 2>&1 || echo "test: @stoqey/ib could not be installed; its peer tests will skip" >&2
fi
BUILD_DIR=${BUILD_DIR:-build}
extra=()
# Timings under a sanitizer mean nothing: leave the benchmarks out of such a build.
if [[ -n "$sanitize" ]]; then extra+=(-DZTX_BUILD_BENCH=OFF); fi
# A new build folder is made for Ninja when it is installed: a clean build spends 7 processor
# seconds less in the build tool than with make. A folder keeps the generator it was made with.
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]] && command -v ninja >/dev/null; then extra+=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DZTX_SANITIZE="$sanitize" "${extra[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-2}"
cd "$BUILD_DIR"
ctest --output-on-failure -j2 --timeout 120 "$@"
