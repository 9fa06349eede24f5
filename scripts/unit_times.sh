#!/usr/bin/env bash
# Where a build's time goes: builds the tree in a scratch folder with every compile and link
# timed (processor time, user + sys, of each g++ / linker call), then prints the slowest units,
# the links and the totals. ccache is kept out, so the figures are those of a machine that never
# built before.
# Usage: scripts/unit_times.sh [--sanitize address] [top N] (BUILD_DIR: the scratch folder,
# default build-times; JOBS: the build's parallelism, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [[ "${1:-}" == --sanitize ]]; then sanitize=$2; shift 2; fi
top=${1:-20}
BUILD_DIR=${BUILD_DIR:-build-times}
log=$(realpath -m "$BUILD_DIR/unit-times.log")

rm -rf "$BUILD_DIR"
mkdir -p "$BUILD_DIR"
# The launcher runs the real command under /usr/bin/time and appends "<seconds> <kind> <output>".
launcher="$BUILD_DIR/timed"
cat >"$launcher" <<EOF
#!/usr/bin/env bash
out=unknown
kind=link
prev=
for arg in "\$@"; do
  [[ "\$prev" == -o ]] && out=\$arg
  [[ "\$arg" == -c ]] && kind=compile
  prev=\$arg
done
exec /usr/bin/time -a -o "$log" -f "%U %S \$kind \$PWD/\$out" "\$@"
EOF
chmod +x "$launcher"

extra=()
if [[ -n "$sanitize" ]]; then extra+=(-DZTX_SANITIZE="$sanitize" -DZTX_BUILD_BENCH=OFF); fi
started=$SECONDS
CCACHE_DISABLE=1 cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(realpath "$launcher")" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$(realpath "$launcher")" "${extra[@]}" >/dev/null
CCACHE_DISABLE=1 cmake --build "$BUILD_DIR" -j"${JOBS:-2}" >/dev/null
wall=$((SECONDS - started))

awk -v top="$top" -v wall="$wall" -v root="$(realpath "$BUILD_DIR")/" '
  NF >= 4 {
    cpu = $1 + $2; name = $4; sub(root, "", name); sub(/CMakeFiles\//, "", name)
    total[$3] += cpu; count[$3]++
    line[++n] = sprintf("%8.1f  %-7s %s", cpu, $3, name)
    key[n] = cpu
  }
  END {
    # slowest first
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (key[j] > key[i]) {
      t = key[i]; key[i] = key[j]; key[j] = t; t = line[i]; line[i] = line[j]; line[j] = t
    }
    printf "   CPU s  kind    unit\n"
    for (i = 1; i <= n && i <= top; i++) print line[i]
    printf "\ncompiles: %d, %.0f CPU s; links: %d, %.0f CPU s; all: %.1f CPU-min; wall %d s\n",
      count["compile"], total["compile"], count["link"], total["link"],
      (total["compile"] + total["link"]) / 60, wall
  }' "$log"
