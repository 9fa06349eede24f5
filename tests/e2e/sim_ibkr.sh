#!/usr/bin/env bash
# ztx-tui against the TWS door of ztx-sim, as if IB Gateway ran here: c connects and shows the
# paper account with its positions and open orders, the order form sends a limit order that
# fills, x on the orders table cancels a working order, q quits.
# Usage: sim_ibkr.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim
cat >"$home/.config/ztx/config.toml" <<TOML
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "$tws_address"
TOML
e2e_start_tui
wait_for "c:connect"

e2e_connect
wait_for "DU1234567  PAPER  (2 accounts — a:switch)"
wait_for " Positions (2)"
wait_for "SELL      LIMIT     50.0"
wait_log "tws client=2001 reqPnL DU1234567"

# The order form: symbol, quantity and a limit above the market, so that it fills at once.
keys b
wait_for " Order Entry "
keys -l "aapl"
keys Tab
keys -l "5"
keys Tab
keys -l "1000"
keys Enter
wait_for "Sent: Order "
wait_log "placeOrder"
keys Escape
wait_for "BUY       LIMIT     5.0"
wait_for "105.0" 30  # the next position poll

# r fetches the open orders again. TWS orders carry no times, so the table keeps its key order:
# the working MSFT buy (the lowest order id) comes first.
keys r
wait_for "Refreshed"
wait_for " Orders (3)"
keys Tab
keys x
wait_for "Cancelling "
wait_log "cancelOrder"

e2e_quit
echo "PASS"
