#!/usr/bin/env bash
# Rebuilds a large file whose old local copy lacks some of its chunks, over the loopback test
# server, with the launcher's update and with `casync extract` (same chunk sizes, chunks
# compressed with zstd, the old copy as seed, the same server), and prints both figures.
# Usage: bench/rebuild_vs_casync.sh [build-dir] [size-MiB] [regions] [region-MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size=${2:-1024}
regions=${3:-14}
region=${4:-9}
command -v casync >/dev/null || { echo "casync is not installed (apt-get install casync)"; exit 1; }

cmake -S . -B "$build" -G Ninja -DVARNOK_BENCH=ON >/dev/null
cmake --build "$build" --target rebuild_tool >/dev/null
tool="$build/bench/rebuild_tool"

work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing ${size} MiB, ${regions} changed regions of ${region} MiB ..."
"$tool" prepare "$work" "$size" "$regions" "$region" >/dev/null
casync make --store="$work/release/store.castr" --chunk-size=262144:1048576:4194304 \
  --compression=zstd "$work/release/big.caibx" "$work/new.bin" >/dev/null

coproc SERVE { exec "$tool" serve "$work/release"; }
serve_pid=$SERVE_PID
read -r url <&"${SERVE[0]}"

mkdir -p "$work/game"
cp "$work/old.bin" "$work/game/big.mul"
cat "$work/game/big.mul" "$work/old.bin" >/dev/null  # both peers start from the page cache

echo "== varnok update (plan + rebuild)"
/usr/bin/time -f "wall %e s, peak RSS %M KiB" "$tool" update "$url" "$work/game"
cmp -s "$work/game/big.mul" "$work/new.bin" || { echo "varnok result differs"; exit 1; }

echo "== casync extract --seed (same sizes, zstd store, same server)"
/usr/bin/time -f "wall %e s, peak RSS %M KiB" casync extract --reflink=no \
  --store="$url/store.castr" --seed="$work/old.bin" "$url/big.caibx" "$work/casync.bin"
cmp -s "$work/casync.bin" "$work/new.bin" || { echo "casync result differs"; exit 1; }
