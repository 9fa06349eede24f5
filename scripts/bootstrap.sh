#!/usr/bin/env bash
# Installs the Debian 12 packages that ztx-tui needs to build, test and run.
# Idempotent: asks apt only for what is missing, and runs `apt-get update` only then.
# Usage: scripts/bootstrap.sh [--fuzz]   (--fuzz adds clang and its libFuzzer runtime)
set -euo pipefail

PACKAGES=(
  g++ cmake make ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libtomlplusplus-dev libsqlite3-dev
  libkeyutils-dev keyutils libhowardhinnant-date-dev tzdata libcli11-dev
  libcurl4-openssl-dev libboost1.81-dev libssl-dev openssl zlib1g-dev
  tmux sqlite3 nodejs lld
)
if [[ "${1:-}" == --fuzz ]]; then PACKAGES+=(clang-14 libclang-rt-14-dev); fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}" >&2
SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
