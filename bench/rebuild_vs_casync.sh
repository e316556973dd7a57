#!/usr/bin/env bash
# Rebuilds a large file whose old local copy lacks some of its chunks, over the loopback test
# server, with the launcher's update and with `casync extract` (same chunk sizes, chunks
# compressed with zstd, the old copy as seed, the same server), and `openssl dgst -sha256` of the
# new file as the yardstick of one hashing pass; prints the figures side by side.
# Usage: bench/rebuild_vs_casync.sh [build-dir] [size-MiB] [regions] [region-MiB] [runs]
# VARNOK_REBUILD_TOOL=path runs another build's rebuild_tool (an older commit) in its place.
# Needs the benchmark packages: scripts/setup --bench (scripts/packages-bench.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size=${2:-1024}
regions=${3:-14}
region=${4:-9}
runs=${5:-3}
command -v casync >/dev/null || { echo "casync is not installed (apt-get install casync)"; exit 1; }

tool=${VARNOK_REBUILD_TOOL:-}
if [ -z "$tool" ]; then
  cmake -S . -B "$build" -G Ninja -DVARNOK_BENCH=ON >/dev/null
  cmake --build "$build" -j "${BENCH_JOBS:-3}" --target rebuild_tool >/dev/null
  tool="$build/bench/rebuild_tool"
fi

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

# timed OUT CMD...: runs CMD with its output in OUT; prints "seconds peak-KiB".
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out" && cat "$work/time"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$work/ours"
: >"$work/theirs"
: >"$work/dgst"
for _ in $(seq "$runs"); do
  rm -rf "$work/game" "$work/casync.bin"
  mkdir -p "$work/game"
  cp "$work/old.bin" "$work/game/big.mul"
  cat "$work/game/big.mul" "$work/old.bin" >/dev/null  # both peers start from the page cache
  timed "$work/ours.out" "$tool" update "$url" "$work/game" >>"$work/ours"
  cmp -s "$work/game/big.mul" "$work/new.bin" || { echo "varnok result differs"; exit 1; }
  timed "$work/theirs.out" casync extract --reflink=no --store="$url/store.castr" --seed="$work/old.bin" \
    "$url/big.caibx" "$work/casync.bin" >>"$work/theirs"
  cmp -s "$work/casync.bin" "$work/new.bin" || { echo "casync result differs"; exit 1; }
  cat "$work/new.bin" >/dev/null
  timed "$work/dgst.out" openssl dgst -sha256 "$work/new.bin" >>"$work/dgst"
done
head -1 "$work/ours.out"

ours_s=$(cut -d' ' -f1 "$work/ours" | median)
ours_kib=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
theirs_s=$(cut -d' ' -f1 "$work/theirs" | median)
theirs_kib=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -1)
dgst_s=$(cut -d' ' -f1 "$work/dgst" | median)
awk -v runs="$runs" -v size="$size" -v a="$ours_s" -v ak="$ours_kib" -v b="$theirs_s" -v bk="$theirs_kib" -v d="$dgst_s" 'BEGIN {
  printf "median of %d runs, %d MiB file (peak RSS: highest run)\n", runs, size
  printf "  varnok update (plan + rebuild): %6.2f s, peak RSS %6.1f MiB\n", a, ak / 1024
  printf "  casync extract --seed:          %6.2f s, peak RSS %6.1f MiB\n", b, bk / 1024
  printf "  openssl dgst -sha256 (new file): %6.2f s\n", d
  printf "  varnok time / casync time: %.2f; varnok time / openssl time: %.2f\n", a / b, a / d
}'
