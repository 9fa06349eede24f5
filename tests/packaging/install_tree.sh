#!/usr/bin/env bash
# `cmake --install <build> --prefix … --strip` as the README says, from a tree that built the
# programs alone (as the demo does, without the compressed manual page): the install makes the
# page itself, and the programs arrive stripped (a few MB, not the build's debug-laden size).
# Usage: install_tree.sh <build dir> [<sanitizer>]   (a sanitized program is large even stripped)
set -euo pipefail

build=$(realpath "$1")
sanitizer=${2:-}
work=$(mktemp -d)
page="$build/doc/ztx-tui.1.gz"
kept="$work/kept.1.gz"
restore() {
  [[ -f "$kept" ]] && mv "$kept" "$page"
  rm -rf "$work"
}
trap restore EXIT
[[ -f "$page" ]] && mv "$page" "$kept"

cmake --install "$build" --prefix "$work/prefix" --strip >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
for file in bin/ztx-tui bin/ztx-sim share/man/man1/ztx-tui.1.gz share/doc/ztx-tui/README.md; do
  [[ -e "$work/prefix/$file" ]] || { find "$work/prefix" -type f; echo "FAIL: no $file"; exit 1; }
done
gzip -t "$work/prefix/share/man/man1/ztx-tui.1.gz" || { echo "FAIL: the page is not gzip"; exit 1; }
size=$(stat -c %s "$work/prefix/bin/ztx-tui")
if [[ -z "$sanitizer" ]] && (( size >= 20 * 1024 * 1024 )); then
  echo "FAIL: ztx-tui is $size bytes: not stripped"
  exit 1
fi
if command -v readelf >/dev/null && readelf -S "$work/prefix/bin/ztx-tui" | grep -q '\.debug_info'; then
  echo "FAIL: ztx-tui keeps its debug information"
  exit 1
fi
echo "installed: ztx-tui $size bytes"
