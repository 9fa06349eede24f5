#!/usr/bin/env bash
# Captures the market-data vectors afresh with @stoqey/ib (capture_market_data.js) and compares
# them byte for byte with the stored ones in tests/tws/vectors. Exits 77 (skipped) when node or
# the package is missing (ZTX_TWS_PEER_MODULES names its node_modules folder; default
# ~/.cache/ztx-tws-peer/node_modules, where scripts/test.sh installs it).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
modules=${ZTX_TWS_PEER_MODULES:-${HOME:-.}/.cache/ztx-tws-peer/node_modules}
if ! command -v node >/dev/null || [[ ! -f "$modules/@stoqey/ib/package.json" ]]; then
  echo "skipped: node or @stoqey/ib is not installed"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
NODE_PATH="$modules" timeout 60 node "$here/capture_market_data.js" "$out" || exit 1
status=0
for file in "$out"/*.txt; do
  name=$(basename "$file")
  if ! cmp -s "$file" "$here/../vectors/$name"; then
    echo "FAIL $name differs from the stored vector"
    diff "$here/../vectors/$name" "$file"
    status=1
  fi
done
echo "$(ls "$out" | wc -l) market-data vectors compared"
exit "$status"
