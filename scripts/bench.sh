#!/usr/bin/env bash
# Builds in Release and measures everything the budgets speak of, printing one line per figure:
#   name value unit budget PASS|FAIL   (or "report" for a figure without a budget)
# Figures compared with something are measured side by side in this same run (the machine may be
# shared and noisy). Exit status 1 when a budget failed. Takes a few minutes.
#
# Environment: BENCH_BUILD_DIR (default build-release), BENCH_OUT (where the raw results go;
# default a fresh temporary directory), PROBE_ORDERS (orders for the memory figure, 100000).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
build=${BENCH_BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target ztx-tui ztx-probe decode_bench render_bench \
  dxtrade_roundtrip_bench journal_bench >/dev/null

out=${BENCH_OUT:-$(mktemp -d)}
mkdir -p "$out"
bin="$build/bench"
gbench=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)

echo "bench: results in $out" >&2
# Ours and node's on the very same frames, one right after the other.
"$bin/decode_bench" --dump-quote-frames="$out/quote-frames.txt"
"$bin/decode_bench" "${gbench[@]}" --benchmark_out="$out/decode.json" >/dev/null
node bench/node_json_parse.js "$out/quote-frames.txt" >"$out/node.json"
"$bin/render_bench" "${gbench[@]}" --benchmark_out="$out/render.json" >/dev/null
"$bin/dxtrade_roundtrip_bench" "${gbench[@]}" --benchmark_out="$out/wire.json" >/dev/null
"$bin/journal_bench" "${gbench[@]}" --benchmark_out="$out/journal.json" >/dev/null
"$bin/ztx-probe" --tui "$build/tui/ztx-tui" --orders "${PROBE_ORDERS:-100000}" >"$out/probe.json"

node bench/report.js "$out"
