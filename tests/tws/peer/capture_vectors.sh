#!/usr/bin/env bash
# Captures a family of vectors afresh with @stoqey/ib (the capture script named by the first
# argument, e.g. capture_market_data.js) and compares them byte for byte with the stored ones in
# tests/tws/vectors; the second argument names the family in the summary line. Exits 77
# (skipped) when node or the package is missing (ZTX_TWS_PEER_MODULES names its node_modules
# folder; default ~/.cache/ztx-tws-peer/node_modules, where scripts/test.sh installs it).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$1
family=${2:-captured}
modules=${ZTX_TWS_PEER_MODULES:-${HOME:-.}/.cache/ztx-tws-peer/node_modules}
if ! command -v node >/dev/null || [[ ! -f "$modules/@stoqey/ib/package.json" ]]; then
  echo "skipped: node or @stoqey/ib is not installed"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
NODE_PATH="$modules" timeout 60 node "$here/$script" "$out" || exit 1
status=0
for file in "$out"/*.txt; do
  name=$(basename "$file")
  if ! cmp -s "$file" "$here/../vectors/$name"; then
    echo "FAIL $name differs from the stored vector"
    diff "$here/../vectors/$name" "$file"
    status=1
  fi
done
echo "$(ls "$out" | wc -l) $family vectors compared"
exit "$status"
