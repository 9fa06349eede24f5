#!/usr/bin/env bash
# The real ztx-tui in a tmux pane, driven by keys: Esc opens the configuration popup, typing and
# Tab move through its fields, Esc cancels without saving; b and a without a connection say so.
# The program runs in its own user namespace and session keyring, so the login it reads can
# only come from a keyring private to this run, and HOME is a temporary directory.
# Usage: keys_config_popup.sh <path to ztx-tui>
set -euo pipefail

bin=$(realpath "$1")

# The program must never reach the keyrings of the user running the test: without a user
# namespace of its own (where even the persistent keyring is private) the test cannot run.
for tool in tmux keyctl unshare; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
unshare --user --map-root-user true 2>/dev/null ||
  { echo "SKIP: no user namespaces here"; exit 77; }
work=$(mktemp -d)
sock="$work/tmux.sock"
pane=keys
export HOME="$work/home"
config="$HOME/.config/ztx/config.toml"

cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$(dirname "$config")"
cat >"$config" <<'TOML'
[broker]
broker_type = "dxtrade"
base_url = "https://dx.example.test"
TOML
cp "$config" "$work/config.before"

screen() { tmux -S "$sock" capture-pane -p -t "$pane"; }

# Polls the pane until it shows `text` (a fixed string), for at most 10 s.
wait_for() {
  local text=$1
  for _ in $(seq 1 200); do
    if screen | grep -qF -- "$text"; then return 0; fi
    sleep 0.05
  done
  echo "FAIL: the screen never showed: $text" >&2
  screen >&2
  exit 1
}

# Polls until `text` is gone from the pane.
wait_gone() {
  local text=$1
  for _ in $(seq 1 200); do
    if ! screen | grep -qF -- "$text"; then return 0; fi
    sleep 0.05
  done
  echo "FAIL: the screen still shows: $text" >&2
  screen >&2
  exit 1
}

keys() { tmux -S "$sock" send-keys -t "$pane" "$@"; }

tmux -S "$sock" -f /dev/null new-session -d -s "$pane" -x 120 -y 40 \
  "env HOME='$HOME' TERM=xterm-256color unshare --user --map-root-user keyctl session - '$bin'"

wait_for "c:connect  Esc:config  q:quit"

# b and a need a connection.
# The status sits in front of the key hints in the footer.
keys b
wait_for "Not connected — press c to connect   c:connect"
keys a
wait_for " Not connected   c:connect"

# Esc opens the editor on the broker choice with the URL from the file.
keys Escape
wait_for " Configuration "
wait_for "https://dx.example.test"
wait_for "Tab:next field   Enter:save   Esc:cancel"

# Tab to the URL field (the cursor follows the text), type, then on to the user name.
keys Tab
wait_for "https://dx.example.test▌"
keys -l "/x"
wait_for "https://dx.example.test/x▌"
keys Tab
wait_for "Username  ▌"
keys -l "alice"
wait_for "Username  alice▌"
keys Tab
wait_for "Password  ▌"
keys -l "pw"
wait_for "Password  **▌"

# Space on the broker choice switches to the IBKR fields.
keys BTab BTab BTab
wait_for "Tab:next field"
keys Space
wait_for "Gateway"
wait_gone "Username"

# Esc cancels: the popup closes and nothing was written.
keys Escape
wait_gone " Configuration "
cmp -s "$config" "$work/config.before" || { echo "FAIL: the file changed" >&2; exit 1; }

# Opening again shows the configuration in force, not the cancelled typing.
keys Escape
wait_for " Configuration "
wait_for "https://dx.example.test "
wait_gone "alice"
keys Escape
wait_gone " Configuration "

keys q
for _ in $(seq 1 200); do
  tmux -S "$sock" has-session -t "$pane" 2>/dev/null || break
  sleep 0.05
done
if tmux -S "$sock" has-session -t "$pane" 2>/dev/null; then
  echo "FAIL: q did not end the program" >&2
  exit 1
fi
echo "PASS"
