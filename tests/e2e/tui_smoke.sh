#!/usr/bin/env bash
# End-to-end: runs the real ztx-tui in a tmux pane on a temporary HOME with a configuration file,
# checks the disconnected screen, quits with q and checks that the shell got its terminal back
# in cooked mode with echo, on the main screen, with a visible cursor and exit status 0.
#
# The program reads the kernel key store at start-up. To keep it away from the user's keys it
# runs in a new user namespace (which has persistent keyrings of its own) inside a fresh
# anonymous session keyring. Where either is unavailable the test is skipped (status 77).
#
# Usage: tui_smoke.sh /path/to/ztx-tui
set -euo pipefail

BIN=${1:?usage: tui_smoke.sh /path/to/ztx-tui}
SKIP=77

for tool in tmux unshare keyctl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
done
unshare --user --map-root-user keyctl session - true >/dev/null 2>&1 ||
  { echo "SKIP: no private user namespace and session keyring here"; exit $SKIP; }

WORK=$(mktemp -d)
SOCKET="ztx-e2e-$$"
cleanup() {
  tmux -L "$SOCKET" kill-server >/dev/null 2>&1 || true
  # The pane's shell may still be writing its last files while it goes.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$WORK" 2>/dev/null && return 0
    sleep 0.1
  done
  return 0
}
trap cleanup EXIT

mkdir -p "$WORK/home/.config/ztx"
cat >"$WORK/home/.config/ztx/config.toml" <<'TOML'
[broker]
broker_type = "dxtrade"
base_url = "https://127.0.0.1:1"
TOML

pane() { tmux -L "$SOCKET" capture-pane -p -t e2e; }
pane_format() { tmux -L "$SOCKET" display-message -p -t e2e "$1"; }

# Polls the pane until `check` (a command given the pane text on stdin) succeeds; no fixed sleeps.
wait_until() {
  local what=$1 check=$2 deadline=$((SECONDS + 20))
  until pane | eval "$check" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "FAIL: timed out waiting for $what; the pane shows:"
      pane
      exit 1
    fi
    sleep 0.05
  done
}

tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 100 -y 30 \
  "env -i HOME='$WORK/home' PATH='$PATH' TERM=screen-256color LANG=C.UTF-8 \
     unshare --user --map-root-user keyctl session - bash --norc --noprofile"
tmux -L "$SOCKET" send-keys -t e2e "PS1='READY> '" Enter
wait_until "the shell prompt" "grep -q '^READY>'"

tmux -L "$SOCKET" send-keys -t e2e "'$BIN'" Enter
wait_until "the disconnected screen" "grep -q 'DISCONNECTED'"
screen=$(pane)
for expected in " dxTrade   press c to connect   DISCONNECTED" \
                "Equity --     BP --     Open P&L --" \
                "navigate to a position or order" \
                "Positions (0) — Tab:switch" \
                "Orders (0)" \
                " c:connect  Esc:config  q:quit" \
                "v0.5.27"; do
  grep -qF -- "$expected" <<<"$screen" || { echo "FAIL: screen lacks '$expected':"; echo "$screen"; exit 1; }
done
[[ $(pane_format '#{alternate_on}') == 1 ]] || { echo "FAIL: the alternate screen is not on"; exit 1; }

tmux -L "$SOCKET" send-keys -t e2e q
wait_until "the shell after quitting" "! grep -q 'DISCONNECTED'"
wait_until "a new prompt after quitting" "grep -c '^READY>' | grep -qx '[2-9]'"
[[ $(pane_format '#{alternate_on}') == 0 ]] || { echo "FAIL: still on the alternate screen"; exit 1; }
[[ $(pane_format '#{cursor_flag}') == 1 ]] || { echo "FAIL: the cursor is still hidden"; exit 1; }

tmux -L "$SOCKET" send-keys -t e2e "echo status=\$?; stty -a | tr ' ;' '\n\n' | grep -E '^-?(icanon|echo)$' | tr '\n' ' '; echo END" Enter
wait_until "the terminal modes" "grep -q ' END$'"
modes=$(pane | grep ' END$' | tail -n 1)
grep -q 'status=0' <(pane) || { echo "FAIL: ztx-tui did not exit with status 0:"; pane; exit 1; }
[[ $modes == "icanon echo END" ]] || { echo "FAIL: terminal not in cooked mode with echo: $modes"; exit 1; }

# Quitting while a connection attempt waits on a broker that never answers: the attempt is
# stopped, not waited out (the TWS handshake would wait 10 s), and the exit is clean.
if ! command -v python3 >/dev/null; then
  echo "PASS (the quit during a connection attempt skipped: python3 is not installed)"
  exit 0
fi
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
time.sleep(120)
' >"$WORK/silent.port" &
silent=$!
trap 'kill $silent 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do [[ -s $WORK/silent.port ]] && break; sleep 0.05; done
cat >"$WORK/home/.config/ztx/config.toml" <<TOML
[broker]
broker_type = "ibkr"
base_url = "https://127.0.0.1:1"
gateway_address = "127.0.0.1:$(cat "$WORK/silent.port")"
TOML
tmux -L "$SOCKET" send-keys -t e2e clear Enter
wait_until "a cleared pane" "! grep -q 'END$'"
tmux -L "$SOCKET" send-keys -t e2e "'$BIN'" Enter
wait_until "the disconnected screen" "grep -q 'DISCONNECTED'"
tmux -L "$SOCKET" send-keys -t e2e c
wait_until "the connection attempt" "grep -q 'Connecting to IBKR'"
sleep 0.3
started=$(date +%s%N)
tmux -L "$SOCKET" send-keys -t e2e q
wait_until "the shell after quitting mid-attempt" "grep -q '^READY>'"
took_ms=$((($(date +%s%N) - started) / 1000000))
((took_ms < 3000)) || { echo "FAIL: quitting mid-attempt took $took_ms ms"; exit 1; }
tmux -L "$SOCKET" send-keys -t e2e "echo status=\$?" Enter
wait_until "the exit status" "grep -q '^status='"
grep -q '^status=0' <(pane) || { echo "FAIL: ztx-tui did not exit with status 0 mid-attempt:"; pane; exit 1; }

echo "PASS (quit mid-attempt in $took_ms ms)"
