#!/usr/bin/env bash
# While the broker takes its time over an order, ztx-tui keeps working: against the DXtrade door
# of ztx-sim answering each order 2 s late, the footer says what is pending, quotes keep moving,
# the selection moves, a second hotkey is refused rather than queued, and the answer then lands.
# Usage: sim_slow_order.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim --answer-orders-after-ms 2000 --tick-ms 100
e2e_dxtrade_config <<TOML
[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0
TOML

quote_line() { screen | grep -E "Bid .* Ask " | head -n 1; }

e2e_open_on_aapl

keys '!'
wait_for "Buying AAPL ×1 @ "
start=$(date +%s%N)

# Quotes move while the order is in flight (the market steps every 100 ms).
first=$(quote_line)
moved=""
for _ in $(seq 1 20); do
  sleep 0.05
  if [[ "$(quote_line)" != "$first" ]]; then moved=yes; break; fi
done
[[ -n "$moved" ]] || { echo "FAIL: the quote strip stood still while an order was pending" >&2; screen >&2; exit 1; }

# The selection moves, and the quote strip follows it.
keys j
wait_gone "AAPL  Bid "

# One key, one order: a second hotkey while the first is pending is refused.
sleep 0.35  # past hotkey_repeat_ms, so this is a new press
keys '!'
wait_for "Not sent: waiting for the broker's answer — Buying AAPL ×1 @ "

# The broker's answer, or the fill that finishes it (a fill notice stands on its own).
wait_for_match "(Buy AAPL ×1 @ |Filled BUY AAPL ×1 @ )"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
((elapsed_ms >= 1000)) || { echo "FAIL: the answer came after ${elapsed_ms} ms, before the simulator sent it" >&2; exit 1; }
orders=$(grep -cF "dxtrade POST /api/orders/single" "$work/sim.log" || true)
((orders == 1)) || { echo "FAIL: $orders order requests reached the simulator, expected 1" >&2; exit 1; }

e2e_quit
echo "PASS"
