#!/usr/bin/env bash
# ztx-tui's guards against orders the trader did not mean, against the DXtrade door of ztx-sim:
# a hotkey over [risk] max_order_quantity is refused without a request, an order whose answer is
# lost is reported as such and the orders are fetched again, a held hotkey places one order, a
# double Enter in the order form sends one order, and Ctrl+C quits cleanly.
# Usage: sim_order_safety.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
# The first order to reach the simulator is placed, then its answer is lost.
e2e_start_sim --drop-order-answers 1
# Any [[hotkeys]] table replaces the built-in bindings, so the usual Shift+! is listed again.
e2e_dxtrade_config <<TOML
[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0

[[hotkeys]]
key = "Shift+Z"
action = "limit_buy"
quantity = 5000.0
TOML

log_count() { grep -cF -- "$1" "$work/sim.log" || true; }

# Polls the simulator's log until `text` is on `count` lines or more.
wait_log_count() {
  local text=$1 count=$2
  for _ in $(seq 1 200); do
    (($(log_count "$text") >= count)) && return 0
    sleep 0.05
  done
  echo "FAIL: the simulator logged $(log_count "$text") lines of $text, expected $count" >&2
  tail -n 30 "$work/sim.log" >&2
  exit 1
}

# Expects `count` order requests in all, still so a moment later, when a second order sent by the
# same keys would have arrived.
expect_orders() {
  local count=$1 order="dxtrade POST /api/orders/single"
  wait_log_count "$order" "$count"
  sleep 0.5
  if (($(log_count "$order") != count)); then
    echo "FAIL: $(log_count "$order") order requests reached the simulator, expected $count" >&2
    screen >&2
    tail -n 30 "$work/sim.log" >&2
    exit 1
  fi
}

e2e_open_on_aapl

keys Z
wait_for "Refused: quantity 5000 is over max_order_quantity 1,000 ([risk] in the configuration)"
expect_orders 0

history="dxtrade POST /api/orders/historyToOrders"
histories=$(log_count "$history")
keys '!'
# The unknown outcome, or the fill the refresh found, which settles it.
wait_for_match "(Buy AAPL ×1: no answer from the broker — the order may have been placed; orders refreshed|Filled BUY AAPL ×1 @ )"
wait_log "dxtrade POST /api/orders/single hung up without answering"
wait_log_count "$history" $((histories + 1))
wait_for " Orders (8)"

# A held hotkey repeats its key: one order. The last press must be older than hotkey_repeat_ms.
sleep 0.3
keys '!!!!!!!!!!!!!!!'
wait_for_match "(Buy AAPL ×1 @ |Filled BUY AAPL ×1 @ )"
expect_orders 2

# The form stays open after a send: a second Enter at once does not send the same order again
# (it arrives while the first is in flight and counts as a repeat), a deliberate one later does.
keys b
wait_for " Order Entry "
keys 3 Enter Enter
wait_for "Sent: "
expect_orders 3
sleep 0.3
keys Enter
expect_orders 4
keys Escape
sleep 0.5  # a key right after Esc would read as Alt+key

e2e_quit C-c
echo "PASS"
