#!/usr/bin/env bash
# Tries ztx-tui against the simulated broker, on this machine only.
#
#   scripts/demo.sh           the DXtrade web door (login demo / demo)
#   scripts/demo.sh ibkr      the TWS API door (as if TWS or IB Gateway ran here)
#
# Installs what is missing (scripts/bootstrap.sh), builds ztx-tui and ztx-sim, starts ztx-sim in
# the background on free loopback ports, writes a demo configuration into a home directory of
# its own ($BUILD_DIR/demo-home, BUILD_DIR defaults to "build") and runs ztx-tui in this
# terminal. Quitting ztx-tui (q) stops the simulator.
#
# The demo login is written into the demo configuration, and ztx-tui moves it into the kernel key
# store at start-up as it does for any login. The program runs in a private session keyring
# inside a user namespace of its own, so its keys (and the persistent keyring they are linked
# into) are the demo's and never replace a login you stored for real use.
#
# Environment: BUILD_DIR (build directory), DEMO_SEED (market seed, default 42).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/demo.sh [dxtrade|ibkr]"; }
mode=${1:-dxtrade}
case "$mode" in
  dxtrade | ibkr) ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac
if [[ ! -t 0 || ! -t 1 ]]; then
  echo "demo: run this in a terminal; ztx-tui is a full-screen program" >&2
  exit 1
fi

bash scripts/bootstrap.sh
BUILD_DIR=${BUILD_DIR:-build}
mkdir -p "$BUILD_DIR"
build_log="$PWD/$BUILD_DIR/demo-build.log"
echo "Building ztx-tui and ztx-sim (a few minutes the first time)…"
if ! { cmake -S . -B "$BUILD_DIR" && cmake --build "$BUILD_DIR" -j2 --target ztx-tui ztx-sim ztx_man_page; } \
  >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  echo "demo: the build failed; the whole log is $build_log" >&2
  exit 1
fi

tui="$PWD/$BUILD_DIR/tui/ztx-tui"
sim="$PWD/$BUILD_DIR/sim/simulator/ztx-sim"
home="$PWD/$BUILD_DIR/demo-home"
mkdir -p "$home/.config/ztx"
doors="$home/doors.txt"
sim_log="$home/ztx-sim.log"
: >"$doors"

"$sim" --seed "${DEMO_SEED:-42}" --username demo --password demo >"$doors" 2>"$sim_log" &
sim_pid=$!
stop_sim() {
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT TERM HUP

line=""
for _ in $(seq 100); do
  line=$(head -n 1 "$doors")
  [[ "$line" == ztx-sim\ * ]] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
dxtrade_url=$(sed -n 's/^ztx-sim dxtrade=\([^ ]*\) tws=.*$/\1/p' <<<"$line")
tws_address=$(sed -n 's/^ztx-sim .* tws=\([^ ]*\)$/\1/p' <<<"$line")
if [[ -z "$dxtrade_url" || -z "$tws_address" ]]; then
  echo "demo: ztx-sim did not start; its log:" >&2
  cat "$sim_log" >&2
  exit 1
fi

config="$home/.config/ztx/config.toml"
if [[ "$mode" == dxtrade ]]; then
  cat >"$config" <<TOML
[broker]
broker_type = "dxtrade"
base_url = "$dxtrade_url"
username = "demo"
password = "demo"

[account]
allow_live = false

[tui]
refresh_ms = 100
debug_log = "~/ztx-debug.log"
TOML
else
  cat >"$config" <<TOML
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "$tws_address"

[account]
allow_live = false

[tui]
refresh_ms = 100
debug_log = "~/ztx-debug.log"
TOML
fi

# A watchlist of a dozen symbols the simulator knows (ten stocks and funds, two pairs), so that
# prices and the chart show from the first screen; one the trader already keeps in the demo home
# is left as it is.
watchlist="$home/.config/ztx/watchlist"
if [[ ! -e "$watchlist" ]]; then
  cat >"$watchlist" <<'LIST'
# The demo's watchlist: one symbol a line; + adds one in ztx-tui, - removes the selected one.
AAPL
MSFT
NVDA
TSLA
AMZN
GOOGL
META
AMD
NFLX
SPY
EURUSD
GBPUSD
LIST
fi

# A user namespace of its own gives the demo its own persistent keyring.
isolate=(unshare --user --map-current-user)
if ! "${isolate[@]}" true 2>/dev/null; then
  echo "demo: cannot open a user namespace (unshare --user); the demo login would replace" >&2
  echo "demo: a ztx login stored in your persistent keyring, so the demo stops here." >&2
  exit 1
fi

cat <<TEXT

A simulated broker (ztx-sim) is running on this machine; ztx-tui starts on it next, as the
demo user with a paper account ($mode).
Try: c connect · j/k select a position · Shift+! buy 1 at the ask · Alt+1 sell 1 ·
     b order form · x close the selected position · Tab orders, then the watchlist ·
     + watch a symbol · - stop watching it · g chart of the active symbol · ? every key.
Stop: q quits ztx-tui and the simulator with it.
TEXT
sleep 3

# keyctl announces the keyring it joined on standard error: that line goes to /dev/null, while
# ztx-tui gets the terminal back as its standard error (fd 3).
status=0
HOME="$home" "${isolate[@]}" keyctl session ztx-demo \
  sh -c 'exec 2>&3 3>&-; exec "$0"' "$tui" 3>&2 2>/dev/null || status=$?
if [[ $status != 0 ]]; then
  echo "ztx-tui ended with status $status; the simulator's log is $sim_log" >&2
fi
exit "$status"
