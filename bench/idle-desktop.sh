#!/usr/bin/env bash
# Measures the idle desktop process: time from start to the first served page
# and resident memory once idle. Needs a Linux build (build/corvalink and the
# test browser stand-in). Binds 127.0.0.1:27999: nothing else may hold it.
# Usage: bench/idle-desktop.sh [runs]   (CORVALINK_BUILD: another build folder;
# CORVALINK_PROGRAM: another copy of the program)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
build=${CORVALINK_BUILD:-build}
program=${CORVALINK_PROGRAM:-$build/corvalink}
browser=$build/tests/fake-browser
[ -x "$program" ] && [ -x "$browser" ] || { echo "build first: scripts/test.sh" >&2; exit 1; }

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/bin"
cp "$browser" "$sandbox/bin/chromium"

# One GET / over bash's own TCP, so no process start skews the timing.
served() {
  { exec 3<>/dev/tcp/127.0.0.1/27999; } 2>/dev/null || return 1
  printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1:27999\r\n\r\n' >&3
  local status
  read -r status <&3 || true
  exec 3>&-
  [[ $status == *" 200 "* ]]
}

first_ms=()
rss_kib=()
for ((i = 0; i < runs; i++)); do
  t0=$(date +%s%N)
  env -i PATH="$sandbox/bin" HOME="$sandbox" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
    FAKE_BROWSER_LOG="$sandbox/browser.log" FAKE_BROWSER_STOP="$sandbox/browser.stop" "$program" &
  pid=$!
  until served; do :; done
  t1=$(date +%s%N)
  first_ms+=("$(( (t1 - t0) / 1000 ))")
  sleep 2
  rss_kib+=("$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")")
  exec 3<>/dev/tcp/127.0.0.1/27999
  printf 'GET /local/quit HTTP/1.0\r\nHost: 127.0.0.1:27999\r\n\r\n' >&3
  exec 3>&-
  wait "$pid"
done

sorted() { printf '%s\n' "$@" | sort -n; }
median() { sorted "$@" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "runs: $runs"
echo "first page served after start: median $(median "${first_ms[@]}") us, max $(sorted "${first_ms[@]}" | tail -1) us"
echo "idle resident memory: median $(median "${rss_kib[@]}") KiB, max $(sorted "${rss_kib[@]}" | tail -1) KiB"
