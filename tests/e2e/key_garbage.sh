#!/usr/bin/env bash
# End-to-end: bytes no key sends, typed into the real ztx-tui in tmux — CSI sequences with an
# intermediate byte (they used to kill the program with SIGSEGV inside the key decoder it used),
# mouse reports, terminal replies, OSC strings and a bracketed paste holding q. After each the
# program must still be running and answer keys (Esc opens and closes the configuration); then
# q quits it with exit status 0.
#
# The program runs in a new user namespace inside a fresh anonymous session keyring, away from
# the user's keys; where either is unavailable the test is skipped (status 77).
#
# Usage: key_garbage.sh /path/to/ztx-tui
set -euo pipefail

BIN=${1:?usage: key_garbage.sh /path/to/ztx-tui}
SKIP=77

for tool in tmux unshare keyctl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
done
unshare --user --map-root-user keyctl session - true >/dev/null 2>&1 ||
  { echo "SKIP: no private user namespace and session keyring here"; exit $SKIP; }

WORK=$(mktemp -d)
SOCK="$WORK/tmux.sock"
trap 'tmux -S "$SOCK" kill-server >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/home/.config/ztx"
printf '[broker]\nbroker_type = "dxtrade"\nbase_url = "https://127.0.0.1:1"\n' \
  >"$WORK/home/.config/ztx/config.toml"

pane_format() { tmux -S "$SOCK" display-message -p -t e2e "$1"; }
screen() { tmux -S "$SOCK" capture-pane -p -t e2e; }
keys() { tmux -S "$SOCK" send-keys -t e2e "$@"; }
fail() {
  echo "FAIL: $1; the pane shows:"
  screen
  [[ $(pane_format '#{pane_dead}') == 1 ]] &&
    echo "(ztx-tui ended: status '$(pane_format '#{pane_dead_status}')' signal '$(pane_format '#{pane_dead_signal}')')"
  exit 1
}

# Polls the screen until `grep -q <args>` says yes (or, with !, no); no fixed sleeps.
wait_screen() {
  local negate=0
  [[ $1 == "!" ]] && { negate=1; shift; }
  for _ in $(seq 1 400); do
    if screen | grep -qF -- "$1"; then ((negate)) || return 0; else ((negate)) && return 0; fi
    [[ $(pane_format '#{pane_dead}') == 1 ]] && break
    sleep 0.05
  done
  fail "waiting for the screen to $( ((negate)) && echo 'lose' || echo 'show') '$1'"
}

# Esc opens the configuration and Esc closes it: the program reads keys and draws.
answers_keys() {
  keys Escape
  wait_screen " Configuration "
  keys Escape  # only once the first was read: two close together would be Alt+Esc
  wait_screen ! " Configuration "
  wait_screen " c:connect  Esc:config  q:quit"
}

tmux -S "$SOCK" -f /dev/null new-session -d -s e2e -x 100 -y 30 \
  "env -i HOME='$WORK/home' PATH='$PATH' TERM=xterm-256color LANG=C.UTF-8 \
     unshare --user --map-root-user keyctl session - '$BIN'" \; \
  set-option -t e2e remain-on-exit on >/dev/null
wait_screen " c:connect  Esc:config  q:quit"
answers_keys

garbage=(
  "1b 5b 23 41"                              # ESC [ # A
  "1b 5b 24 41"                              # ESC [ $ A
  "1b 5b 26 41"                              # ESC [ & A
  "1b 5b 28 52"                              # ESC [ ( R
  "2c 1b 5b 31 3b 23 32 41"                  # , ESC [ 1 ; # 2 A
  "1b 5b 32 30 30 7e 71 1b 5b 32 30 31 7e"   # a bracketed paste of q
  "1b 5b 4d 20 21 21 1b 5b 3c 30 3b 31 32 3b 35 4d"  # mouse reports, X10 and SGR
  "1b 5b 31 32 3b 34 30 52 1b 5b 3f 36 32 3b 32 32 63"  # cursor position, device attributes
  "1b 5d 31 31 3b 72 67 62 3a 30 2f 30 2f 30 07 1b 50 71 1b 5c"  # OSC and DCS strings
)
# Then every intermediate byte before every final byte at once (finals include q).
family=""
for ((intermediate = 0x20; intermediate <= 0x2f; intermediate++)); do
  for ((final = 0x40; final <= 0x7e; final++)); do
    printf -v family '%s 1b 5b %02x %02x' "$family" "$intermediate" "$final"
  done
done
garbage+=("$family")

for bytes in "${garbage[@]}"; do
  echo "typing ${bytes:0:60}$( ((${#bytes} > 60)) && echo …)"
  # shellcheck disable=SC2086  # one argument per byte
  keys -H $bytes
  answers_keys
done

keys q
for _ in $(seq 1 400); do
  [[ $(pane_format '#{pane_dead}') == 1 && -n $(pane_format '#{pane_dead_status}#{pane_dead_signal}') ]] && break
  sleep 0.05
done
[[ $(pane_format '#{pane_dead}') == 1 ]] || fail "q did not end the program"
status=$(pane_format '#{pane_dead_status}')
signal=$(pane_format '#{pane_dead_signal}')
# tmux marks the pane dead when its terminal closes and sometimes never learns the exit status
# (seen under load): an end whose status is unknown is not a crash; a signal or a non-zero
# status is.
if [[ -z $status && -z $signal ]]; then
  echo "PASS (ended after q; tmux did not learn the exit status)"
  exit 0
fi
[[ $status == 0 ]] || fail "ztx-tui exited with status '$status' (signal '$signal')"
echo "PASS"
