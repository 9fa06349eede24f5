#!/usr/bin/env bash
# ztx-tui's chart against both doors of ztx-sim: on DXtrade g shows the active watchlist symbol's
# chart, titled with it, built from the session's quotes, and g hides it again; on IBKR the chart
# starts from the day's bars TWS serves, asked once per symbol however often the chart comes
# back; a TWS that refuses history for pacing is said on the chart while the live candles go on.
# Usage: sim_chart.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
printf 'AAPL\nEURUSD\n' >"$home/.config/ztx/watchlist"

# A chart row with two time labels ten minutes apart on its axis.
time_axis='│ *[0-2][0-9]:[0-5]0 +[0-2][0-9]:[0-5]0'

# Selects the watchlist's first row (positions → orders → watchlist) and waits for it to be active.
select_first_watched() {
  keys Tab
  keys Tab
  wait_for " Watchlist (2) — Tab:switch "
  wait_for_match "^  AAPL  Bid [0-9.]+"
}

history_requests() { grep -c "reqHistoricalData" "$work/sim.log" || true; }

# DXtrade: the chart begins with the session.
e2e_start_sim
e2e_dxtrade_config </dev/null
e2e_start_tui
e2e_connect
select_first_watched
keys g
wait_for "┌ AAPL 1m "
wait_for_match "$time_axis"
keys g
wait_gone "AAPL 1m"
e2e_quit

# IBKR: the day's bars first, asked once per symbol.
kill -TERM "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
tmux -S "$sock" kill-server 2>/dev/null || true
e2e_start_sim
e2e_ibkr_config </dev/null
e2e_start_tui
e2e_connect
select_first_watched
[[ "$(history_requests)" == 0 ]] || { echo "FAIL: history asked before any chart was shown" >&2; exit 1; }
keys g
wait_for "┌ AAPL 1m "
wait_log "reqHistoricalData"
# A day of minutes fills the chart's width: candles stand in its first columns.
wait_for_match "^│[█▀▄│╵╷]"
wait_for_match "$time_axis"
keys j
wait_for "┌ EURUSD 1m "
wait_for_match "^│[█▀▄│╵╷]"
keys k
wait_for "┌ AAPL 1m "
keys g
wait_gone "AAPL 1m"
keys g
wait_for "┌ AAPL 1m "
sleep 0.5
[[ "$(history_requests)" == 2 ]] || { echo "FAIL: $(history_requests) history requests, not one per symbol" >&2; exit 1; }
e2e_quit

# A TWS that paces history: said on the chart, the live candles go on.
kill -TERM "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
tmux -S "$sock" kill-server 2>/dev/null || true
e2e_start_sim --refuse-history
e2e_ibkr_config </dev/null
e2e_start_tui
e2e_connect
select_first_watched
keys g
wait_for "┌ AAPL 1m "
wait_for "history refused by TWS: pacing"
wait_for_match "$time_axis"
e2e_quit
echo PASS
