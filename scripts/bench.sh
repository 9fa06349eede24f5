#!/usr/bin/env bash
# Builds in Release and measures everything the budgets speak of, printing one line per figure:
#   name value unit budget PASS|FAIL   (or "report" for a figure without a budget)
# The machine may be shared and noisy, so every timing benchmark runs pinned to one CPU (taskset,
# when present), several times; the side-by-side pairs run interleaved (ours, peer, ours, peer…)
# so that both sides meet the same moments of the machine; each run's figure is the median of its
# repetitions and the figure printed is the best of those medians. Exit status 1 when a budget
# failed. Takes a few minutes.
#
# Environment: BENCH_BUILD_DIR (default build-release), BENCH_OUT (where the raw results go;
# default a fresh temporary directory), BENCH_RUNS (runs of each timing benchmark, at least 3),
# BENCH_CPU (the CPU to pin to, default 1, or 0 on a single-CPU machine), PROBE_ORDERS (orders
# for the memory figure, 100000).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
build=${BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target ztx-tui ztx-probe decode_bench render_bench \
  dxtrade_roundtrip_bench journal_bench book_bench session_orders_bench >/dev/null

out=${BENCH_OUT:-$(mktemp -d)}
mkdir -p "$out"
bin="$build/bench"
gbench=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
runs=${BENCH_RUNS:-3}
if ((runs < 3)); then runs=3; fi

pin=()
if command -v taskset >/dev/null; then
  cpu=${BENCH_CPU:-$(($(nproc) > 1 ? 1 : 0))}
  pin=(taskset -c "$cpu")
else
  echo "bench: taskset not found, timings are not pinned" >&2
fi

# One run of a Google Benchmark binary, restricted to `filter`, into $out/<label>.<run>.json.
gbench_run() {
  local label=$1 run=$2 binary=$3 filter=$4
  "${pin[@]}" "$bin/$binary" "${gbench[@]}" --benchmark_filter="$filter" \
    --benchmark_out="$out/$label.$run.json" >/dev/null
}

echo "bench: results in $out, $runs runs pinned with '${pin[*]:-nothing}'" >&2
"$bin/decode_bench" --dump-quote-frames="$out/quote-frames.txt"
for run in $(seq 1 "$runs"); do
  # Each pair: ours, then its peer on the same work.
  gbench_run decode "$run" decode_bench '^BM_(Quote|Mix)FrameToState(/|$)'
  "${pin[@]}" node bench/node_json_parse.js "$out/quote-frames.txt" >"$out/node.$run.json"
  gbench_run wire "$run" dxtrade_roundtrip_bench '^BM_PlaceOrderRoundTrip'
  gbench_run wire_bare "$run" dxtrade_roundtrip_bench '^BM_TwoBareRoundTrips'
  gbench_run journal "$run" journal_bench '^BM_JournalUpserts'
  gbench_run journal_bare "$run" journal_bench '^BM_BareUpserts'
  gbench_run burst "$run" journal_bench '^BM_JournalBurst'
  gbench_run burst_bare "$run" journal_bench '^BM_BareBurst'
  gbench_run render "$run" render_bench '.'
  # One process a run: the million-row journal is generated once for its three figures.
  gbench_run book "$run" book_bench '.'
done
# Heap bytes, not timings: one run says it.
"$bin/session_orders_bench" --benchmark_format=json --benchmark_out="$out/orders.json" >/dev/null
# The probe drives the real program against a loopback server in another process: pinning both
# to one CPU would measure the scheduler, so it runs unpinned — as often as the other timings, the
# orders of the day (the memory figures, a minute more) in the last run only. Each run measures
# idle and pushes twice: with the active symbol alone, then with 50 watched symbols (the *_50sym
# figures, 5,000 quotes/s spread over them).
for run in $(seq 1 "$runs"); do
  orders=0
  if ((run == runs)); then orders=${PROBE_ORDERS:-100000}; fi
  "$bin/ztx-probe" --tui "$build/tui/ztx-tui" --orders "$orders" >"$out/probe.$run.json"
done

node bench/report.js "$out"
