#!/usr/bin/env bash
# ztx-tui against the TWS door of ztx-sim, as if IB Gateway ran here: c connects and shows the
# paper account with its positions (priced: last and open P&L) and open orders, the order form
# sends a limit order that fills, x on the orders table cancels a working order, the selected
# position's symbol gets quotes (delayed ones marked so), Shift+! buys one at the ask, x closes
# the position at the bid, q quits.
# Usage: sim_ibkr.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
# TSLA as for an account without its market-data subscription: delayed quotes only.
e2e_start_sim --no-live-data TSLA
e2e_ibkr_config </dev/null
e2e_start_tui
wait_for "c:connect"

e2e_connect
wait_for "DU1234567  PAPER  (2 accounts — a:switch)"
wait_for " Positions (2)"
# The held symbols are priced without being selected: each row's last price and open P&L.
wait_for_match "Cost Basis +Last +Open P&L"
wait_for_match "AAPL +100\.0 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[+-][0-9]+\.[0-9]{2} "
wait_for_match "TSLA +-20\.0 +-?[0-9.]+ +[0-9.]+ +[0-9.]+ +[+-][0-9]+\.[0-9]{2} "
wait_for "SELL      LIMIT     50.0"
wait_log "tws client=2001 reqPnL DU1234567"

# The order form: symbol, quantity and a limit 2 % above the ask, so that it fills at once and stays
# within the price guard (5 % from the quote's mid). The form fills the price from the quote: erase it.
keys b
wait_for " Order Entry "
keys -l "aapl"
keys Tab
wait_for_match "AAPL  Bid [0-9.]+  Ask [0-9.]+"
ask=$(screen | grep -E "AAPL  Bid" | grep -oE "Ask [0-9]+\.[0-9]+" | head -n 1 | cut -d' ' -f2)
limit=$(awk -v a="$ask" 'BEGIN { printf "%.2f", a * 1.02 }')
keys -l "5"
keys Tab
for _ in $(seq 10); do keys BSpace; done
keys -l "$limit"
wait_for "Price $limit"
keys Enter
wait_for "Sent: Order "
wait_log "placeOrder"
keys Escape
wait_for "BUY       LIMIT     5.0"
wait_for "105.0"  # the positions follow the fill, not the next ten-second poll

# r fetches the orders again: the two working ones, and the finished ones of the UTC day (the
# buy just filled, one row, and as many of the opening book's five as fall on today's date —
# fewer just after midnight UTC). Finished orders carry their time and come first, newest first;
# working ones carry none and keep their key order at the end: the working MSFT buy (the lower
# order id) is the last but one row, two up from the top.
keys r
wait_for "Refreshed"
wait_for_match " Orders \([3-8]\)"
keys Tab
keys k
keys k
wait_for_match "MSFT +BUY +LIMIT"
keys x
wait_for_match "Cancell(ing|ed) "
wait_log "cancelOrder"
# One order or cancel at a time: the hotkey below would wait for this answer.
wait_for_match "Cancelled [0-9]+"

# Quotes follow the selected position; Shift+! buys one at the ask.
keys Tab
keys j
keys k
wait_for_match "AAPL  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  │"
wait_log "reqMktData AAPL"
keys '!'
# The status says "Buy AAPL ×1 @ …", then the fill notice takes its place: look at the orders table.
wait_for_match "AAPL +BUY +LIMIT +1\.0 "
wait_log "BUY 1 AAPL LMT"

# TSLA has no live data here: the quote comes delayed, and the strip says so.
keys j
wait_for_match "TSLA  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  delayed"
wait_log "reqMarketDataType 3"
wait_log "cancelMktData"

# x on the AAPL position: one limit sell of the whole position at the bid — 106 (100 + 5 + 1), or
# 105 when the market stepped past the hotkey's price before it could fill.
keys k
wait_for_match "AAPL  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  │"
# The strip shows AAPL's last quote at once; the close prices from the connector's own feed, which
# has to open AAPL's market data again and hear a tick first.
for _ in $(seq 1 200); do
  (($(grep -c "reqMktData AAPL" "$work/sim.log" || true) >= 2)) && break
  sleep 0.05
done
sleep 0.6  # a market step or two
keys x
wait_for_match "SELL +LIMIT +10[56]\.0 "
for _ in $(seq 1 200); do
  grep -qE "placeOrder [0-9]+ SELL 10[56] AAPL LMT [0-9.]+$" "$work/sim.log" && break
  sleep 0.05
done
grep -qE "placeOrder [0-9]+ SELL 10[56] AAPL LMT [0-9.]+$" "$work/sim.log" ||
  { echo "FAIL: no limit sell of the AAPL position" >&2; tail -n 20 "$work/sim.log" >&2; exit 1; }

e2e_quit
echo "PASS"
