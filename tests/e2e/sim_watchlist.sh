#!/usr/bin/env bash
# ztx-tui's watchlist against the DXtrade door of ztx-sim: the file beside the configuration
# shows its symbols with prices at once (its comment and its bad line stay in the file, the bad
# line warned about), + finds a symbol by the broker's search and adds it, the file is rewritten
# with its comment kept, - removes it again, a selected row becomes the active symbol and
# Shift+! buys it at the ask.
# Usage: sim_watchlist.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim
e2e_dxtrade_config </dev/null
watchlist="$home/.config/ztx/watchlist"
printf '# morning list\nMSFT\nEURUSD\nBAD\tLINE\nNOPE\n' >"$watchlist"
e2e_start_tui
wait_for "Watchlist line 4 is not a symbol — skipped"

e2e_connect
wait_for " Watchlist (3) "
wait_for_match "│MSFT +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} "
wait_for_match "│EURUSD +1\.[0-9]{5} +1\.[0-9]{5} "
wait_for_match "│NOPE .*unknown symbol"
wait_for "Chg% close"
wait_log "PUT /api/marketdata"

# + searches as the trader types; Enter takes the highlighted suggestion.
keys +
wait_for " Watch a symbol "
keys -l "nvi"
wait_for_match "NVDA +NVIDIA Corporation"
keys Down
keys Enter
wait_for "Watching NVDA"
wait_for " Watchlist (4) "
wait_for_match "│NVDA +[0-9]+\.[0-9]{2} "
grep -qx "NVDA" "$watchlist" || { echo "FAIL: NVDA was not written to the file" >&2; exit 1; }
grep -qx "# morning list" "$watchlist" || { echo "FAIL: the comment was lost" >&2; exit 1; }

# Tab reaches the watchlist (positions → orders → watchlist); its rows become the active symbol.
keys Tab
keys Tab
wait_for " Watchlist (4) — Tab:switch "
wait_for_match "^  MSFT  Bid [0-9.]+  Ask [0-9.]+"
keys j
wait_for_match "^  EURUSD  Bid 1\.[0-9]{5}"
keys j
keys j
wait_for_match "^  NVDA  Bid [0-9.]+  Ask [0-9.]+"
keys -
wait_for "No longer watching NVDA"
wait_for " Watchlist (3) "
if grep -qx "NVDA" "$watchlist"; then echo "FAIL: NVDA is still in the file" >&2; exit 1; fi
grep -qx "# morning list" "$watchlist" || { echo "FAIL: the comment was lost" >&2; exit 1; }

# The row under it is selected now (NOPE, the last); back up to MSFT and buy one at the ask.
keys k
keys k
wait_for_match "^  MSFT  Bid [0-9.]+  Ask [0-9.]+"
keys '!'
wait_log "POST /api/orders/single"
wait_for_match "MSFT +BUY +LIMIT +1\.0 "

keys q
for _ in $(seq 1 100); do pane_dead && break; sleep 0.05; done
pane_dead || { echo "FAIL: q did not quit" >&2; exit 1; }
echo PASS
