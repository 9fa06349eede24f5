#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang + libFuzzer) into build-fuzz and runs one target or all,
# each for a number of seconds from a scratch copy of its checked-in corpus (fuzz/corpus/NAME),
# so the tree is left as it was. Prints executions per second and corpus size per target; exits
# non-zero when a target finds a crash (the input is kept in build-fuzz/findings/NAME).
# Usage: scripts/fuzz.sh [target|all] [seconds]
#   targets: dx_frame dx_json tws_stream config keys
# BUILD_DIR overrides build-fuzz; FUZZ_JOBS sets the build's parallelism and how many targets run
# side by side (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(dx_frame dx_json tws_stream config keys)
target=${1:-all}
seconds=${2:-30}
BUILD_DIR=${BUILD_DIR:-build-fuzz}

if [[ "$target" != all && ! " ${TARGETS[*]} " =~ " $target " ]]; then
  echo "fuzz: unknown target '$target' (one of: ${TARGETS[*]}, all)" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "fuzz: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

bash scripts/bootstrap.sh --fuzz
CXX_FUZZ=${CXX_FUZZ:-clang++-14}
if ! command -v "$CXX_FUZZ" >/dev/null; then
  echo "fuzz: $CXX_FUZZ is missing (apt-get install clang-14); the fuzz targets need clang" >&2
  exit 1
fi
# libFuzzer ships as a runtime library of clang; check it links before configuring.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
if ! "$CXX_FUZZ" -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/err"; then
  echo "fuzz: $CXX_FUZZ cannot link libFuzzer (is libclang-rt-14-dev / the clang runtime installed?):" >&2
  cat "$probe/err" >&2
  exit 1
fi

cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
if [[ "$target" == all ]]; then run=("${TARGETS[@]}"); else run=("$target"); fi
build_targets=()
for t in "${run[@]}"; do build_targets+=(--target "fuzz_$t"); done
nice -n 10 cmake --build "$BUILD_DIR" -j"${FUZZ_JOBS:-1}" "${build_targets[@]}"

# Largest input per target: a TWS message may be up to 128 KiB (plus the 3 bytes that steer the
# run); the other readers see small texts.
max_len() {
  case "$1" in
    tws_stream) echo $((128 * 1024 + 3)) ;;
    *) echo 16384 ;;
  esac
}

# One target's run; its exit status is left in its own file, for the report below.
run_target() {
  local t=$1 scratch="$BUILD_DIR/corpus/$1" findings="$BUILD_DIR/findings/$1"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$findings"
  if [[ -d "fuzz/corpus/$t" ]]; then cp -r "fuzz/corpus/$t/." "$scratch/"; fi
  echo "fuzz: $t for ${seconds}s" >&2
  # -close_fd_mask=2: the targets' own diagnostic lines go nowhere; libFuzzer and the sanitizers
  # still report on the original standard error (kept in the log).
  local status=0
  "$BUILD_DIR/fuzz_$t" "$scratch" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -rss_limit_mb=2048 -timeout=10 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$BUILD_DIR/$t.log" 2>&1 || status=$?
  echo "$status" >"$BUILD_DIR/$t.status"
}

# A run is one process on one core: FUZZ_JOBS targets run side by side, each for its full time.
jobs=${FUZZ_JOBS:-1}
for ((i = 0; i < ${#run[@]}; i += jobs)); do
  for t in "${run[@]:i:jobs}"; do run_target "$t" & done
  wait
done

failed=()
for t in "${run[@]}"; do
  scratch="$BUILD_DIR/corpus/$t"
  findings="$BUILD_DIR/findings/$t"
  log="$BUILD_DIR/$t.log"
  status=$(cat "$BUILD_DIR/$t.status")
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  files=$(find "$scratch" -type f | wc -l)
  bytes=$(du -sb "$scratch" | cut -f1)
  printf 'fuzz: %-10s %8s exec/s  %10s runs  corpus %5d files %8d bytes  %s\n' \
    "$t" "${rate:-?}" "${execs:-?}" "$files" "$bytes" "$([[ $status == 0 ]] && echo ok || echo FAILED)"
  if ((status != 0)); then
    failed+=("$t")
    grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==' "$log" | head -20 >&2 || true
    echo "fuzz: $t failed; full log $log, input in $findings/" >&2
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
