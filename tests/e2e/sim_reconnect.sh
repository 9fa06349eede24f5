#!/usr/bin/env bash
# A broker that goes away and comes back, seen by the real program through each door of ztx-sim:
# SIGUSR1 makes the simulator drop every connection and refuse new ones for 4 s. The header walks
# CONNECTED → RECONNECTING (n) → CONNECTED, the quote strip dims with the age of its last quote,
# an order key is refused meanwhile, and the session comes back by itself with its orders.
# Usage: sim_reconnect.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim --outage-s 4

for broker in dxtrade ibkr; do
  if [[ $broker == dxtrade ]]; then
    e2e_dxtrade_config </dev/null
  else
    e2e_ibkr_config </dev/null
  fi
  tmux -S "$sock" kill-session -t "$pane" 2>/dev/null || true
  e2e_start_tui
  wait_for "c:connect"
  e2e_connect
  wait_for " Positions (2)"
  # The selected position's symbol becomes active and gets quotes.
  keys j
  keys k
  wait_for_match "Bid [0-9.]+  Ask [0-9.]+"

  kill -USR1 "$sim_pid"
  # Seen within two seconds of the sockets closing.
  wait_for_match "RECONNECTING \([0-9]+\)" 2
  wait_for "connection lost"
  wait_for_match "[0-9]+ s old"
  keys b
  wait_for "orders are off until the connection is back"
  # The doors refuse for 4 s; the backoff tries again by itself.
  wait_for_match "  CONNECTED *$" 30
  wait_for "Reconnected to"
  wait_for " Positions (2)"
  wait_for_match "Bid [0-9.]+  Ask [0-9.]+"
  if screen | grep -qE "[0-9]+ s old"; then
    echo "FAIL: $broker: the quote strip still says its data is old after the reconnect" >&2
    screen >&2
    exit 1
  fi
  echo "$broker: lost, refused an order, reconnected"
  e2e_quit
done
echo "PASS"
