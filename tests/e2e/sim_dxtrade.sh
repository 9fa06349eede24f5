#!/usr/bin/env bash
# ztx-tui against the DXtrade door of ztx-sim: the login from the configuration file goes into the
# key store at start-up, c connects and shows the paper account with its positions and orders,
# Shift+! buys one share at the ask, x closes the selected position, the live account is refused
# in the account popup, q quits.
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
wait_log "dxtrade POST /api/auth/login 200"
wait_log "dxtrade POST /api/accounts/switch?accountId=DU1234567 200"

# Down then up selects the first position, AAPL, which becomes the active symbol; its quote
# arrives through the subscription.
keys j
keys k
wait_for "AAPL  Bid "
keys '!'
wait_for "Buy AAPL ×1 @ "
wait_log "dxtrade POST /api/orders/single 200"
wait_for " Orders (8)"
wait_for "101.0"

keys x
wait_for "Closing AAPL"
wait_log "dxtrade POST /api/positions/close 200"
wait_for " Positions (1)"

keys a
wait_for "U7654321"
keys j Enter
wait_for "Blocked: U7654321 is a live account"
keys Escape
sleep 0.5  # a key right after Esc would read as Alt+key

e2e_quit
echo "PASS"
