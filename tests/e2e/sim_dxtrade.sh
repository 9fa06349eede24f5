#!/usr/bin/env bash
# ztx-tui against the DXtrade door of ztx-sim: the login from the configuration file goes into the
# key store at start-up, c connects and shows the paper account with its positions (priced: last
# and open P&L) and orders, the order form buys EURUSD at its five decimals, Shift+! buys one
# share at the ask, x closes the selected position, the live account is refused in the account
# popup, q quits.
# Usage: sim_dxtrade.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim
cat >"$home/.config/ztx/config.toml" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "$dxtrade_url"
username = "demo"
password = "demo"
TOML
e2e_start_tui
wait_for "c:connect"
if grep -q "password" "$home/.config/ztx/config.toml"; then
  echo "FAIL: the login stayed in the configuration file" >&2
  exit 1
fi

e2e_connect
wait_for "DU1234567  PAPER  (2 accounts — a:switch)"
wait_for " Positions (2)"
wait_for " Orders (7)"
# The held symbols are priced without being selected: each row's last price and open P&L.
wait_for_match "Cost Basis +Last +Open P&L"
wait_for_match "AAPL +100\.0 +[0-9.]+ +[0-9.]+ +[0-9.]+ +[+-][0-9]+\.[0-9]{2} "
wait_for_match "TSLA +-20\.0 +-?[0-9.]+ +[0-9.]+ +[0-9.]+ +[+-][0-9]+\.[0-9]{2} "
wait_log "dxtrade POST /api/auth/login 200"
wait_log "dxtrade POST /api/accounts/switch?accountId=DU1234567 200"

# Nothing is selected yet, so the form opens on an empty symbol. Once EURUSD's quote is in, the
# next key prefills its ask at the five decimals of the pair's price increment, and the order
# goes out and comes back with them.
keys b
wait_for " Order Entry "
keys -l "eurusd"
keys Tab
wait_for "EURUSD  Bid "
keys -l "1000"
wait_for_match "Price 1\.[0-9]{5} "
keys Enter
wait_for "Sent: "
wait_log "dxtrade POST /api/orders/single 200"
keys Escape
wait_for " Orders (8)"
wait_for_match "EURUSD +BUY +LIMIT +1000\.0 +1\.[0-9]{5} +1\.[0-9]{5} "
wait_for " Positions (3)"

# Down then up selects the first position, AAPL, which becomes the active symbol; its quote
# arrives through the subscription.
keys j
keys k
wait_for "AAPL  Bid "
keys '!'
# The broker's answer, or the fill that finishes it (a fill notice stands on its own).
wait_for_match "(Buy AAPL ×1 @ |Filled BUY AAPL ×1 @ )"
wait_for " Orders (9)"
wait_for "101.0"

keys x
wait_for_match "(Closed AAPL|Filled SELL AAPL ×101 @ )"
wait_log "dxtrade POST /api/positions/close 200"
wait_for " Positions (2)"

keys a
wait_for "U7654321"
keys j Enter
wait_for "Blocked: U7654321 is a live account"
keys Escape
sleep 0.5  # a key right after Esc would read as Alt+key

e2e_quit
echo "PASS"
