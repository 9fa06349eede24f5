#!/usr/bin/env bash
# Runs @stoqey/ib, an independent TWS API client, against the TWS door of ztx-sim.
# Usage: stoqey_peer_test.sh ZTX_SIM WORK_DIR
# The package is installed into WORK_DIR once. Exits 77 (skipped) when node, npm or the package
# registry is not available, so that a machine without them never fails for it.
set -uo pipefail
sim=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node or npm is not installed"
  exit 77
fi
mkdir -p "$work"
if [[ ! -f "$work/node_modules/@stoqey/ib/package.json" ]]; then
  if ! timeout 150 npm install --prefix "$work" --no-audit --no-fund @stoqey/ib@1.6.10 \
      >"$work/npm.log" 2>&1; then
    echo "skipped: npm could not install @stoqey/ib"
    tail -n 5 "$work/npm.log"
    exit 77
  fi
fi

doors="$work/doors.txt"
: >"$doors"
"$sim" --seed 4 --no-live-data TSLA >"$doors" 2>"$work/sim.log" &
sim_pid=$!
trap 'kill -TERM "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null' EXIT

port=""
for _ in $(seq 200); do
  port=$(sed -n 's/^ztx-sim .* tws=127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$doors")
  [[ -n "$port" ]] && break
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "ztx-sim printed no door line"
  cat "$work/sim.log"
  exit 1
fi

NODE_PATH="$work/node_modules" timeout 90 node "$here/stoqey_check.js" "$port"
status=$?
if ((status != 0)); then
  echo "--- ztx-sim log"
  cat "$work/sim.log"
fi
exit "$status"
