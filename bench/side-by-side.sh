#!/usr/bin/env bash
# Corvalink next to what else a player leaves running, in one run: the
# release build (stripped, as installed) measured for start-up, idle memory,
# memory while connected and heartbeat load, with nginx serving a small
# static file under the same load generator for comparison, and the sizes of
# the files players get.
# Binds 27998, 27999 and 127.0.0.1:18080. Usage: bench/side-by-side.sh [seconds] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
runs=${2:-10}
export WRK_ARGS=${WRK_ARGS:-"-t2 -c4"}
scripts/install-deps.sh bench

echo "== release build"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALINK_TESTS=ON >/dev/null
cmake --build build-bench --target corvalink fake-browser fake-easytier-core fake-easytier-cli >/dev/null
# What the install leaves: the program without its symbols.
strip --strip-unneeded -o build-bench/corvalink.stripped build-bench/corvalink
export CORVALINK_BUILD=$PWD/build-bench CORVALINK_PROGRAM=$PWD/build-bench/corvalink.stripped

echo "== Corvalink: start to first page and idle memory ($runs runs)"
bench/idle-desktop.sh "$runs"

echo "== Corvalink: heartbeat with the service up and a room joined"
bench/heartbeat.sh "$seconds"

echo "== nginx: a small static file, same load"
site=$(mktemp -d)
trap 'kill "$nginx" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$site"' EXIT
head -c 512 /dev/zero | tr '\0' 'x' >"$site/small.txt"
cat >"$site/nginx.conf" <<EOF
worker_processes auto;
pid $site/nginx.pid;
error_log $site/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $site;
  proxy_temp_path $site;
  fastcgi_temp_path $site;
  uwsgi_temp_path $site;
  scgi_temp_path $site;
  server {
    listen 127.0.0.1:18080;
    root $site;
  }
}
EOF
/usr/sbin/nginx -c "$site/nginx.conf" -g 'daemon off;' &
nginx=$!
until curl -sf -o /dev/null http://127.0.0.1:18080/small.txt; do sleep 0.05; done
# shellcheck disable=SC2086  # the arguments are meant to split
wrk $WRK_ARGS -d"${seconds}s" --latency http://127.0.0.1:18080/small.txt | grep -E 'Requests/sec|Latency|50%|90%|99%'
echo "nginx resident memory, all processes: $(ps -o rss= --ppid "$nginx" -p "$nginx" | awk '{s += $1} END {print s}') KiB"

echo "== file sizes"
echo "Linux program, stripped as installed: $(stat -c %s build-bench/corvalink.stripped) bytes"
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target corvalink >/dev/null
  echo "Windows program, release build: $(stat -c %s build-win/corvalink.exe) bytes"
fi
