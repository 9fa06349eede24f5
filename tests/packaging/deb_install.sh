#!/usr/bin/env bash
# The Debian package as a user gets it: cpack -G DEB from the build tree, unpacked with dpkg-deb -x
# into a scratch root; the programs, the manual page and the example configuration are where
# Debian puts them, the dependencies were computed from the programs' libraries, and the
# unpacked ztx-tui answers --version with the release number and the build's revision.
# Usage: deb_install.sh <build dir> <release number>
set -euo pipefail

build=$(realpath "$1")
release=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} == 1 && -f "${debs[0]}" ]] || { ls -l "$work/out"; echo "FAIL: no single .deb"; exit 1; }
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libc6 libstdc++6 libkeyutils1 tzdata; do
  grep -q "$needed" <<<"$depends" || { echo "FAIL: Depends lacks $needed"; exit 1; }
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/ztx-tui usr/bin/ztx-sim usr/share/man/man1/ztx-tui.1.gz \
            usr/share/doc/ztx-tui/config.example.toml; do
  [[ -e "$root/$file" ]] || { find "$root" -type f; echo "FAIL: the package lacks /$file"; exit 1; }
done

answer=$("$root/usr/bin/ztx-tui" --version)
[[ "$answer" =~ ^ztx-tui\ ${release//./\\.}\ \([0-9a-z]+\)$ ]] || { echo "FAIL: --version said: $answer"; exit 1; }
"$root/usr/bin/ztx-sim" --version >/dev/null

# The manual page is well-formed for man's formatter, when it is there to ask.
if command -v groff >/dev/null; then
  warnings=$(zcat "$root/usr/share/man/man1/ztx-tui.1.gz" | groff -man -Tutf8 -ww -z 2>&1 || true)
  [[ -z "$warnings" ]] || { echo "$warnings"; echo "FAIL: groff warns about the manual page"; exit 1; }
fi
echo "PASS"
