#!/usr/bin/env bash
# CPU and memory of a process connected to the engine doubles, with the real
# 2.5 s poll and 12 s warm-up: the process itself (not the engine client
# runs it starts) should spend close to no CPU between polls.
# Usage: bench/connected-engine.sh [seconds]   (default 60; needs a Linux build)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ -x build/bench/connected-engine ] || { echo "build first: scripts/test.sh" >&2; exit 1; }

engine=$(mktemp -d)
trap 'rm -rf "$engine"' EXIT
cp build/tests/fake-easytier-core "$engine/easytier-core"
cp build/tests/fake-easytier-cli "$engine/easytier-cli"
printf '%s' '{"ipv4_addr":"10.126.126.2/24"}' > "$engine/cli-node.out"
printf '%s' '[{"ipv4":"10.126.126.2/24","hostname":"me","cost":"Local","lat_ms":"-"},{"ipv4":"10.126.126.3/24","hostname":"bo","cost":"p2p","lat_ms":"20.00"}]' > "$engine/cli-peer.out"

build/bench/connected-engine "$engine" "$seconds" > "$engine/result" &
pid=$!
sleep $(( seconds / 2 ))
switches() { cat /proc/$pid/task/*/status | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }
rss=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
threads=$(awk '/^Threads/ {print $2}' /proc/$pid/status)
before=$(switches)
sleep 10
after=$(switches)
wait $pid
cat "$engine/result"
cpu=$(awk -F= '/cpu_seconds/ {print $2}' "$engine/result")
echo "cpu seconds per minute: $(awk -v c="$cpu" -v s="$seconds" 'BEGIN {printf "%.3f", c * 60 / s}')"
echo "resident memory while connected: ${rss} KiB, threads: ${threads}"
echo "thread wake-ups in 10 s: $(( after - before )) (4 polls of two client runs each, one warm-up pass)"
