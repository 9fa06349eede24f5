#!/usr/bin/env bash
# The desktop's conventions, on the real ztx-tui: XDG_CONFIG_HOME points the default
# configuration path (HOME holds none); NO_COLOR=1 draws the screen without one SGR colour code
# while a run without it does use colours; --help lists the files at the XDG places; a hotkey
# with a typo'd chord or action stops start-up with a configuration error naming the entry.
# The program runs in its own user namespace and session keyring, HOME a temporary directory.
# Usage: desktop_conventions.sh <path to ztx-tui>
set -euo pipefail

bin=$(realpath "$1")
for tool in tmux keyctl unshare python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
unshare --user --map-root-user true 2>/dev/null || { echo "SKIP: no user namespaces here"; exit 77; }
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
home="$work/home"
xdg_config="$work/xdg-config"
mkdir -p "$home" "$xdg_config/ztx"
cat >"$xdg_config/ztx/config.toml" <<'TOML'
[broker]
broker_type = "dxtrade"
base_url = "https://xdg.example.test"
TOML

# --help names the files where the XDG variables put them.
help=$(env HOME="$home" XDG_CONFIG_HOME="$xdg_config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" "$bin" --help)
for file in "$xdg_config/ztx/config.toml" "$work/data/ztx/orders.db" "$work/state/ztx/stderr.log" NO_COLOR; do
  grep -qF -- "$file" <<<"$help" || { echo "$help"; echo "FAIL: --help does not mention $file"; exit 1; }
done

# A typo in a hotkey stops start-up, before the terminal is touched, naming the entry.
check_refused() {  # <toml of the [[hotkeys]] entries> <words the error must hold>...
  local toml=$1
  shift
  printf '[broker]\nbase_url = "https://x.example.test"\n\n%s\n' "$toml" >"$work/typo.toml"
  local status=0 out
  out=$(env HOME="$home" "$bin" -c "$work/typo.toml" 2>&1 </dev/null) || status=$?
  [[ $status == 1 ]] || { echo "$out"; echo "FAIL: start-up went on (status $status) with: $toml"; exit 1; }
  for word in "$@"; do
    grep -qF -- "$word" <<<"$out" || { echo "$out"; echo "FAIL: the error lacks $word"; exit 1; }
  done
}
ok='[[hotkeys]]
key = "F5"
action = "limit_buy"'
check_refused "$ok"$'\n\n[[hotkeys]]\nkey = "Shfit+F5"\naction = "limit_sell"' "Config error" "hotkeys[1]" '"Shfit"'
check_refused $'[[hotkeys]]\nkey = "F13"\naction = "limit_buy"' "hotkeys[0]" '"F13"'
check_refused "$ok"$'\n\n[[hotkeys]]\nkey = "F6"\naction = "limit_buyy"' "hotkeys[1]" "limit_buyy"

screen() { tmux -S "$sock" capture-pane -p -t "$1"; }
wait_for() {  # <pane> <text>
  for _ in $(seq 1 200); do
    screen "$1" | grep -qF -- "$2" && return 0
    sleep 0.05
  done
  echo "FAIL: the screen never showed: $2" >&2
  screen "$1" >&2
  exit 1
}

# Starts the program in pane `name` with the extra environment words, logging what it writes.
start() {  # <name> <env words>
  tmux -S "$sock" -f /dev/null new-session -d -s "$1" -x 120 -y 40 \
    "env HOME='$home' XDG_CONFIG_HOME='$xdg_config' TERM=xterm-256color $2 unshare --user --map-root-user keyctl session - '$bin'"
  tmux -S "$sock" pipe-pane -t "$1" "cat >>'$work/$1.raw'"
}

# Colour parameters of SGR sequences (CSI … m) in a raw pane log: 30–49 and 90–107.
colour_codes() {
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
found = 0
for params in re.findall(rb"\x1b\[([0-9;:]*)m", data):
    for p in params.replace(b":", b";").split(b";"):
        if p and (30 <= int(p) <= 49 or 90 <= int(p) <= 107):
            found += 1
print(found)
PY
}

start plain "NO_COLOR=1"
start coloured ""
for name in plain coloured; do
  wait_for "$name" "c:connect  Esc:config  q:quit"
  # The default configuration is the one under XDG_CONFIG_HOME.
  tmux -S "$sock" send-keys -t "$name" Escape
  wait_for "$name" "https://xdg.example.test"
  tmux -S "$sock" send-keys -t "$name" Escape
done
sleep 0.5
[[ ! -e "$home/.config/ztx/config.toml" ]] || { echo "FAIL: a configuration appeared under HOME"; exit 1; }
plain=$(colour_codes "$work/plain.raw")
coloured=$(colour_codes "$work/coloured.raw")
[[ $coloured -gt 0 ]] || { echo "FAIL: the run with colours shows none: the check sees nothing"; exit 1; }
[[ $plain == 0 ]] || { echo "FAIL: NO_COLOR=1 still drew $plain colour codes"; exit 1; }
# Without colours the state is still written out.
wait_for plain "press c to connect   DISCONNECTED"
echo "PASS"
