#!/usr/bin/env bash
# Serves one 1 GiB file to curl over loopback from the phone transfer server and from nginx
# (started here on 127.0.0.1 with sendfile), in the same run, and prints every download, the
# median speed of each peer (the first download included) and their ratio.
# The peers take turns, and the one that goes first changes every round, so that neither
# always follows the other on a loaded machine.
# Usage: bench/phone_vs_nginx.sh [build-dir] [rounds]
# Needs the benchmark packages: scripts/setup --bench (scripts/packages-bench.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-7}
size=1073741824
command -v nginx >/dev/null || { echo "nginx is not installed (apt-get install nginx)"; exit 1; }

cmake -S . -B "$build" -G Ninja -DVARNOK_BENCH=ON >/dev/null
cmake --build "$build" --target phone_serve >/dev/null

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers read the file as an unprivileged user
phone_pid=
nginx_started=
cleanup() {
  [ -n "$phone_pid" ] && kill "$phone_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root"
head -c "$size" /dev/urandom >"$work/root/big.bin"
# On disk before anything is timed (otherwise the first download shares the machine with its
# writeback), and in the page cache for both servers.
sync "$work/root/big.bin"
cat "$work/root/big.bin" >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/root;
  }
}
CONF
mkdir -p "$work/tmp"
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1

coproc PHONE { exec "$build/bench/phone_serve" "$work/root"; }
phone_pid=$PHONE_PID
read -r phone_url <&"${PHONE[0]}"

# One download's speed in bytes per second, into last_bps. A failed or short download stops
# the run (status 1) with curl's own status and message and the byte count, so that a cut
# transfer never counts as a fast one nor passes unseen.
speed() {
  local out code got bps why rc=0
  out=$(curl -sS -o /dev/null -w '%{http_code} %{size_download} %{speed_download}' "$1" \
    2>"$work/curl.err") || rc=$?
  read -r code got bps <<<"$out" || true
  if [ "$rc" -ne 0 ] || [ "$code" != 200 ] || [ "$got" != "$size" ]; then
    why=$(tr '\n' ' ' <"$work/curl.err")
    echo "download of $1 failed: curl status $rc${why:+ (${why% })}," \
      "HTTP status ${code:-none}, ${got:-0} of $size bytes" >&2
    exit 1
  fi
  last_bps=$bps
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mbs() { awk -v b="$1" 'BEGIN {printf "%.0f", b / 1e6}'; }

phone=() nginx_runs=()
for i in $(seq "$rounds"); do
  if [ $((i % 2)) -eq 1 ]; then
    speed "${phone_url}f/big.bin"
    phone+=("$last_bps")
    speed "http://127.0.0.1:$port/big.bin"
    nginx_runs+=("$last_bps")
  else
    speed "http://127.0.0.1:$port/big.bin"
    nginx_runs+=("$last_bps")
    speed "${phone_url}f/big.bin"
    phone+=("$last_bps")
  fi
  echo "round $i: phone server $(mbs "${phone[-1]}") MB/s, nginx $(mbs "${nginx_runs[-1]}") MB/s"
done
p=$(printf '%s\n' "${phone[@]}" | median)
n=$(printf '%s\n' "${nginx_runs[@]}" | median)
awk -v p="$p" -v n="$n" -v p1="${phone[0]}" -v n1="${nginx_runs[0]}" -v r="$rounds" 'BEGIN {
  printf "median of %d (first included): phone server %.0f MB/s, nginx %.0f MB/s\n", r, p / 1e6, n / 1e6
  printf "first download / median:       phone server %.2f, nginx %.2f\n", p1 / p, n1 / n
  printf "ratio:                         %.2fx (goal >= 0.95x)\n", p / n }'
