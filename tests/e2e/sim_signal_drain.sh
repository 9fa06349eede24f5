#!/usr/bin/env bash
# SIGTERM (a session manager's kill) and SIGHUP (a closed SSH connection) end ztx-tui the way q
# does: the orders of the day, queued for the journal the moment they show, are written to
# orders.db before the program ends, the terminal is given back, and the exit status is the
# shell's for that signal (143, 129). Each signal gets a fresh journal and a fresh login.
# Usage: sim_signal_drain.sh <ztx-tui> [<ztx-sim>]
set -euo pipefail
source "$(dirname "$0")/../sim/e2e_lib.sh"
e2e_init "$@"
# python3 tells an exit status from a death by signal, and reads the journal.
python3 -c 'import sqlite3' 2>/dev/null || { echo "SKIP: python3 with sqlite3 is not installed"; exit 77; }
e2e_start_sim
journal="$home/.local/share/ztx/orders.db"

for signal in TERM HUP; do
  rm -f "$journal" "$journal-wal" "$journal-shm"
  # The login moves into the run's own session keyring, which ends with the run: write it again.
  e2e_dxtrade_config </dev/null
  # The previous run's dead pane goes with its session (and the tmux server with its last one).
  tmux -S "$sock" kill-session -t "$pane" 2>/dev/null || true
  e2e_start_tui_with_status
  wait_for "c:connect"
  e2e_connect
  wait_for " Orders (7)"

  pid=$(tui_pid)
  [[ -n "$pid" ]] || { echo "FAIL: no ztx-tui process in the pane" >&2; exit 1; }
  kill -s "$signal" "$pid"
  ended=$(tui_status)
  expected=$((128 + $(kill -l "$signal")))
  if [[ "$ended" != "$expected" ]]; then
    echo "FAIL: SIG$signal: ztx-tui ended with '$ended', not exit status $expected" >&2
    screen >&2
    exit 1
  fi
  # Given back: the pane left the alternate screen.
  if [[ "$(tmux -S "$sock" display-message -p -t "$pane" '#{alternate_on}')" != 0 ]]; then
    echo "FAIL: SIG$signal: the pane is still on the alternate screen" >&2
    exit 1
  fi
  rows=$(journal_rows)
  if ((rows < 7)); then
    echo "FAIL: SIG$signal: the journal holds $rows rows, not the 7 orders of the day" >&2
    exit 1
  fi
  echo "SIG$signal: exit status $ended, $rows journal rows"
done
echo "PASS"
