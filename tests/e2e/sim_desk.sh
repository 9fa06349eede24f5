#!/usr/bin/env bash
# ztx-tui at a trader's desk, against the DXtrade door of ztx-sim, with hotkeys of its own on
# function keys: ? lists what each does and closes again; F5 buys one AAPL
# at the ask and Shift+F5 sells one at the bid, each fill shows in the footer and rings the bell
# exactly once (BEL counted in the raw output of the pane); diagnostics written while the screen
# was up (ZTX_DEBUG) go to $XDG_STATE_HOME/ztx/stderr.log, whose path is printed on exit.
# Usage: sim_desk.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
e2e_start_sim
e2e_dxtrade_config <<'TOML'
[tui]
bell = true

[[hotkeys]]
key = "F5"
action = "limit_buy"
quantity = 1

[[hotkeys]]
key = "Shift+F5"
action = "limit_sell"
quantity = 1
price_offset = 0.0
TOML
state="$work/state"
tui_env="ZTX_DEBUG=1 XDG_STATE_HOME='$state'"
e2e_start_tui
raw="$work/pane.raw"
tmux -S "$sock" pipe-pane -t "$pane" "cat >>'$raw'"

bells() { tr -cd '\a' <"$raw" | wc -c; }

# Waits until the pane's output holds `want` bells, then a little longer to see no more come.
expect_bells() {
  local want=$1
  for _ in $(seq 1 100); do
    [[ $(bells) -ge $want ]] && break
    sleep 0.05
  done
  sleep 0.5
  local got
  got=$(bells)
  [[ $got == "$want" ]] || { echo "FAIL: $got bells written, expected $want" >&2; exit 1; }
}

wait_for "?:help"
keys '?'
wait_for " Help "
wait_for "F5            buy ×1 @ ask"
wait_for "Shift+F5      sell ×1 @ bid + 0"
wait_for "q / Ctrl+C    quit"
keys '?'
wait_gone " Help "

e2e_connect
wait_for " Positions (2)"
keys j
keys k
wait_for "AAPL  Bid "
expect_bells 0

keys F5
wait_for_match "Filled BUY AAPL ×1 @ [0-9]+\.[0-9]{2}"
expect_bells 1

keys S-F5
wait_for_match "Filled SELL AAPL ×1 @ [0-9]+\.[0-9]{2}"
expect_bells 2

e2e_quit
wait_for "ztx-tui: diagnostics were written to $state/ztx/stderr.log"
[[ -s "$state/ztx/stderr.log" ]] || { echo "FAIL: no stderr log under XDG_STATE_HOME" >&2; exit 1; }
echo "PASS"
