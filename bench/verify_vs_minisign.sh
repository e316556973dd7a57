#!/usr/bin/env bash
# Verifies the signature of one launcher package (100 MiB by default) with the self-updater's
# verifier and with `minisign -V`, same file, same key, alternating runs from the page cache,
# and prints both medians. Pre-hashed signatures only (the default, and the only form the
# self-updater accepts).
# Usage: bench/verify_vs_minisign.sh [build-dir] [size-MiB] [runs]
# Needs the benchmark packages: scripts/setup --bench (scripts/packages-bench.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
size=${2:-100}
runs=${3:-9}
command -v minisign >/dev/null || { echo "minisign is not installed (apt-get install minisign)"; exit 1; }

cmake -S . -B "$build" -G Ninja -DVARNOK_BENCH=ON >/dev/null
cmake --build "$build" --parallel 3 --target minisign_verify >/dev/null
tool="$build/bench/minisign_verify"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "$((size << 20))" /dev/urandom >"$work/package"
minisign -G -W -f -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -s "$work/k.key" -m "$work/package" -x "$work/package.minisig" >/dev/null
cat "$work/package" >/dev/null

# seconds CMD...: wall time of one run of CMD, which must succeed.
seconds() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

sig="$work/package.minisig"
: >"$work/ours"
: >"$work/theirs"
for _ in $(seq "$runs"); do
  seconds "$tool" "$work/k.pub" "$work/package" "$sig" >>"$work/ours"
  seconds minisign -V -q -p "$work/k.pub" -m "$work/package" -x "$sig" >>"$work/theirs"
done
ours=$(median <"$work/ours")
theirs=$(median <"$work/theirs")
awk -v runs="$runs" -v size="$size" -v a="$ours" -v b="$theirs" 'BEGIN {
  printf "pre-hashed (ED) signature, %d MiB, median of %d runs\n", size, runs
  printf "  varnok verifier: %6.3f s\n", a
  printf "  minisign -V:     %6.3f s\n", b
  printf "  varnok time / minisign time: %.2f\n", a / b
}'
