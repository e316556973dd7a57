#!/usr/bin/env bash
# Serves one 1 GiB file to curl over loopback from the phone transfer server and from nginx
# (started here on 127.0.0.1 with sendfile), in the same run, and prints the ratio of the
# median download speeds. Usage: bench/phone_vs_nginx.sh [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-5}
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
head -c 1073741824 /dev/urandom >"$work/root/big.bin"
cat "$work/root/big.bin" >/dev/null  # into the page cache for both servers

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

speed() { curl -s -o /dev/null -w '%{speed_download}\n' "$1"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

phone=() nginx_runs=()
for _ in $(seq "$runs"); do
  phone+=("$(speed "${phone_url}f/big.bin")")
  nginx_runs+=("$(speed "http://127.0.0.1:$port/big.bin")")
done
p=$(printf '%s\n' "${phone[@]}" | median)
n=$(printf '%s\n' "${nginx_runs[@]}" | median)
awk -v p="$p" -v n="$n" 'BEGIN {
  printf "phone server: %.0f MB/s\nnginx:        %.0f MB/s\nratio:        %.2fx (goal >= 0.7x)\n",
         p / 1e6, n / 1e6, p / n }'
