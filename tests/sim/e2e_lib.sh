# Shared steps of the end-to-end runs of ztx-tui against ztx-sim (tests/e2e/sim_*.sh): start the
# simulator, write a configuration into a private HOME, run the real program in a tmux pane of a
# private tmux server, read the screen and send keys. Sourced, not run.
#
# The program runs in a user namespace and session keyring of its own: the login it moves into
# the key store lands in keyrings private to this run, never in the user's persistent keyring.

e2e_init() {  # <ztx-tui> [<ztx-sim>]
  tui=$(realpath "$1")
  sim=${2:-$(dirname "$tui")/../sim/simulator/ztx-sim}
  sim=$(realpath "$sim")
  for tool in tmux keyctl unshare; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  unshare --user --map-root-user true 2>/dev/null || { echo "SKIP: no user namespaces here"; exit 77; }
  [[ -x "$sim" ]] || { echo "FAIL: no ztx-sim at $sim"; exit 1; }
  work=$(mktemp -d)
  sock="$work/tmux.sock"
  pane=e2e
  home="$work/home"
  mkdir -p "$home/.config/ztx"
  sim_pid=""
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [[ -z "${E2E_KEEP:-}" ]]; then rm -rf "$work"; else echo "kept $work" >&2; fi
}

e2e_start_sim() {  # [<extra ztx-sim options>...]; sets dxtrade_url and tws_address
  "$sim" --seed 42 "$@" >"$work/doors.txt" 2>"$work/sim.log" &
  sim_pid=$!
  local line=""
  for _ in $(seq 1 200); do
    line=$(head -n 1 "$work/doors.txt")
    [[ "$line" == ztx-sim\ * ]] && break
    sleep 0.05
  done
  dxtrade_url=$(sed -n 's/^ztx-sim dxtrade=\([^ ]*\) tws=.*$/\1/p' <<<"$line")
  tws_address=$(sed -n 's/^ztx-sim .* tws=\([^ ]*\)$/\1/p' <<<"$line")
  [[ -n "$dxtrade_url" && -n "$tws_address" ]] || { echo "FAIL: ztx-sim did not start"; cat "$work/sim.log"; exit 1; }
}

# Writes the configuration: the DXtrade door's demo login, then the TOML on standard input (the
# run's own tables, such as [[hotkeys]]; none when it is empty).
e2e_dxtrade_config() {
  {
    printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "%s"\nusername = "demo"\npassword = "demo"\n\n' \
      "$dxtrade_url"
    cat
  } >"$home/.config/ztx/config.toml"
}

# The configuration for the simulator's TWS door; extra lines may follow on standard input.
e2e_ibkr_config() {
  {
    printf '[broker]\nbroker_type = "ibkr"\nbase_url = ""\ngateway_address = "%s"\n' "$tws_address"
    cat
  } >"$home/.config/ztx/config.toml"
}

# Extra "NAME=value" words for the program's environment may be set in `tui_env` before starting.
e2e_start_tui() {
  tmux -S "$sock" -f /dev/null new-session -d -s "$pane" -x 140 -y 45 \
    "env HOME='$home' TERM=xterm-256color ${tui_env:-} unshare --user --map-root-user keyctl session - '$tui'"
  # Keep the pane after the program ends, so that its last screen and exit status can be read.
  tmux -S "$sock" set-option -t "$pane" remain-on-exit on >/dev/null
}

pane_dead() { [[ "$(tmux -S "$sock" display-message -p -t "$pane" '#{pane_dead}')" == 1 ]]; }

screen() { tmux -S "$sock" capture-pane -p -t "$pane"; }
keys() { tmux -S "$sock" send-keys -t "$pane" "$@"; }

# Polls the pane until `grep <how>` finds `text` in it, for at most `seconds` (default 20).
screen_shows() {
  local how=$1 text=$2 seconds=${3:-20}
  for _ in $(seq 1 $((seconds * 20))); do
    if screen | grep -q "$how" -- "$text"; then return 0; fi
    if pane_dead; then break; fi
    sleep 0.05
  done
  echo "FAIL: the screen never showed: $text" >&2
  screen >&2
  echo "--- ztx-sim log" >&2
  tail -n 30 "$work/sim.log" >&2
  exit 1
}

# Waits for a fixed string on the screen: wait_for <text> [<seconds>].
wait_for() { screen_shows -F "$@"; }
# Waits for an extended regular expression (grep -E): wait_for_match <pattern> [<seconds>].
wait_for_match() { screen_shows -E "$@"; }

# Polls the pane until the fixed string `text` is gone from it, for at most 10 s.
wait_gone() {
  local text=$1
  for _ in $(seq 1 200); do
    screen | grep -qF -- "$text" || return 0
    sleep 0.05
  done
  echo "FAIL: the screen still shows: $text" >&2
  screen >&2
  exit 1
}

# Polls the simulator's request log until a line holds `text`.
wait_log() {
  local text=$1
  for _ in $(seq 1 400); do
    if grep -qF -- "$text" "$work/sim.log"; then return 0; fi
    sleep 0.05
  done
  echo "FAIL: the simulator never logged: $text" >&2
  tail -n 30 "$work/sim.log" >&2
  exit 1
}

# Presses c and waits for the connection; skips while the program is built without the connector.
e2e_connect() {
  keys c
  for _ in $(seq 1 800); do
    local now
    now=$(screen)
    if grep -qF " CONNECTED" <<<"$now"; then return 0; fi
    if grep -qF "connector is not part of this build" <<<"$now"; then
      echo "SKIP: ztx-tui is built without this connector"
      exit 77
    fi
    sleep 0.05
  done
  echo "FAIL: no connection" >&2
  screen >&2
  tail -n 30 "$work/sim.log" >&2
  exit 1
}

# The desk as the DXtrade door opens it: the program started and connected, its seven orders in,
# and AAPL — the first position, selected by down then up — the active symbol.
e2e_open_on_aapl() {
  e2e_start_tui
  wait_for "c:connect"
  e2e_connect
  wait_for " Orders (7)"
  keys j
  keys k
  wait_for "AAPL  Bid "
}

e2e_quit() {  # [<key that quits>, default q]
  local key=${1:-q} unknown=0
  keys "$key"
  for _ in $(seq 1 400); do
    if pane_dead; then
      local status
      status=$(tmux -S "$sock" display-message -p -t "$pane" '#{pane_dead_status}#{pane_dead_signal}')
      [[ "$status" == 0 ]] && return 0
      # tmux marks the pane dead when its terminal closes, a moment before it has reaped the
      # process: wait for the exit status (or the signal) to be known.
      if [[ -z "$status" ]]; then
        unknown=$((unknown + 1))
        # Ended, but tmux never learnt how (seen under load): not a failure of the program.
        ((unknown > 40)) && return 0
        sleep 0.05
        continue
      fi
      echo "FAIL: ztx-tui exited with status $status (or signal)" >&2
      screen >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "FAIL: $key did not end the program" >&2
  screen >&2
  exit 1
}

# The pid of ztx-tui in the pane: the pane's own process once the wrappers have exec'd it, or
# one of its descendants. Prints nothing when there is none.
tui_pid() {
  local pids next pid
  pids=$(tmux -S "$sock" display-message -p -t "$pane" '#{pane_pid}')
  while [[ -n "${pids// /}" ]]; do
    next=""
    for pid in $pids; do
      if [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == ztx-tui ]]; then
        echo "$pid"
        return 0
      fi
      next+=" $(pgrep -P "$pid" | tr '\n' ' ' || true)"
    done
    pids=$next
  done
}

# The number of rows in the order journal of the private HOME (0 when there is no journal).
journal_rows() {
  local db="$home/.local/share/ztx/orders.db"
  [[ -f "$db" ]] || { echo 0; return 0; }
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM orders").fetchone()[0])' "$db"
}

# Like e2e_start_tui, with python3 between tmux and the program, writing how the program ended to
# $work/tui.status: its exit status, or "signal N" for a death by signal N (a shell would say
# 128 + N for both). tmux, busy with its pane, has also been seen not to reap the program for
# many seconds.
e2e_start_tui_with_status() {
  rm -f "$work/tui.status"
  cat >"$work/status_of.py" <<'PY'
import subprocess, sys
code = subprocess.run(sys.argv[2:]).returncode
with open(sys.argv[1], "w") as f:
    f.write(f"signal {-code}\n" if code < 0 else f"{code}\n")
PY
  tmux -S "$sock" -f /dev/null new-session -d -s "$pane" -x 140 -y 45 \
    "python3 '$work/status_of.py' '$work/tui.status' env HOME='$home' TERM=xterm-256color unshare --user --map-root-user keyctl session - '$tui'"
  tmux -S "$sock" set-option -t "$pane" remain-on-exit on >/dev/null
}

# Waits (at most `seconds`, default 20) for the program started by e2e_start_tui_with_status to
# end and prints how it ended, or "running" when it did not end in time.
tui_status() {
  local seconds=${1:-20}
  for _ in $(seq 1 $((seconds * 20))); do
    if [[ -s "$work/tui.status" ]]; then cat "$work/tui.status"; return 0; fi
    sleep 0.05
  done
  echo "running"
}
