#!/usr/bin/env bash
# Shows that an update of an up-to-date installation (5,000 patch files) opens no file of the
# game folder: counts the openat calls of the timed runs, by folder, under strace.
# Usage: bench/update_reads.sh [build dir]
# Needs the benchmark packages: scripts/setup --bench (scripts/packages-bench.txt).
set -euo pipefail
build=${1:-build}
bin=$build/bench/bench_update_uptodate
log=$(mktemp)
trap 'rm -f "$log"' EXIT
strace -f -qq -e trace=openat,open,access -o "$log" "$bin" --benchmark_min_time=0.2 >/dev/null 2>&1
timed=$(sed -n '/varnok-bench-timed-updates-start/,/varnok-bench-timed-updates-end/p' "$log")
echo "timed updates: $(grep -c 'openat(.*launcher.lock' <<<"$timed" || true)"
echo "files of the game folder opened: $(grep -c 'openat(.*/root/client/[^"]' <<<"$timed" || true)"
echo "every file the timed runs opened, by folder:"
grep -o 'openat([^"]*"[^"]*"' <<<"$timed" | sed 's/.*"\(.*\)"/\1/' |
  sed -E 's#/varnok-test-[^/]+/#/<tmp>/#' | sort | uniq -c | sort -rn | head -10
