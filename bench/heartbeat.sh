#!/usr/bin/env bash
# Heartbeat throughput and latency with the service up and the tunnel
# connected (engine doubles), and the resident memory of both processes.
# Each heartbeat costs one kept-alive loopback exchange with the service.
# Binds 27998 and 27999. Usage: bench/heartbeat.sh [seconds]  (needs a Linux build;
# CORVALINK_BUILD: another build folder; CORVALINK_PROGRAM: another copy of the
# program; WRK_ARGS: the load, "-t2 -c4" unless set)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
build=${CORVALINK_BUILD:-build}
program=${CORVALINK_PROGRAM:-$build/corvalink}
wrk_args=${WRK_ARGS:-"-t2 -c4"}
scripts/install-deps.sh bench
[ -x "$program" ] && [ -x "$build/tests/fake-easytier-core" ] || { echo "build first: scripts/test.sh" >&2; exit 1; }

sandbox=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$sandbox"; }
trap cleanup EXIT
mkdir -p "$sandbox/app/bin" "$sandbox/path"
cp "$program" "$sandbox/app/corvalink"
cp "$build/tests/fake-easytier-core" "$sandbox/app/bin/easytier-core"
cp "$build/tests/fake-easytier-cli" "$sandbox/app/bin/easytier-cli"
cp "$build/tests/fake-browser" "$sandbox/path/chromium"
printf '%s' '{"ipv4_addr":"10.126.126.2/24"}' > "$sandbox/app/bin/cli-node.out"
printf '%s' '[{"ipv4":"10.126.126.2/24","hostname":"me","cost":"Local","lat_ms":"-"},{"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"20.00"},{"ipv4":"10.126.126.4/24","hostname":"cy","cost":"relay(2)","lat_ms":"61.00"}]' > "$sandbox/app/bin/cli-peer.out"

if curl -s -o /dev/null http://127.0.0.1:27999/ || curl -s -o /dev/null http://127.0.0.1:27998/svc/health; then
  echo "27998 or 27999 is already in use: stop the running Corvalink first" >&2
  exit 1
fi
# exec, so $! is the program itself and not a subshell around it.
run() { exec env -i PATH="$sandbox/path:/usr/bin:/bin" HOME="$sandbox" XDG_CONFIG_HOME="$sandbox/config" \
  XDG_DATA_HOME="$sandbox/data" FAKE_BROWSER_STOP="$sandbox/browser.stop" "$@"; }
run "$sandbox/app/corvalink" --service & service=$!; pids+=($service)
run "$sandbox/app/corvalink" & desktop=$!; pids+=($desktop)
until curl -sf http://127.0.0.1:27999/ >/dev/null && curl -sf http://127.0.0.1:27998/svc/health >/dev/null; do sleep 0.05; done
curl -sf -X POST -H 'Content-Type: application/json' -d '{"code":"bench","nick":"bench"}' \
  http://127.0.0.1:27999/local/quick-connect >/dev/null
until curl -sf http://127.0.0.1:27999/local/heartbeat | grep -q '"connected":true'; do sleep 0.2; done

echo "== wrk $wrk_args: /local/heartbeat, ${seconds} s"
# shellcheck disable=SC2086  # the arguments are meant to split
wrk $wrk_args -d"${seconds}s" --latency http://127.0.0.1:27999/local/heartbeat | grep -E 'Requests/sec|Latency|50%|90%|99%'
echo "== resident memory while connected"
echo "desktop: $(awk '/^VmRSS/ {print $2}' /proc/$desktop/status) KiB, service: $(awk '/^VmRSS/ {print $2}' /proc/$service/status) KiB"
curl -sf http://127.0.0.1:27999/local/quit >/dev/null || true
