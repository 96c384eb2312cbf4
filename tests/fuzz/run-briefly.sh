#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a few seconds over a copy of its
# seed corpus (tests/fuzz/corpus/<name>, which stays as it is), two at a
# time. Any crash, sanitizer report, broken property, timeout or memory
# blow-up fails the run; the input that did it and the log are left in
# build-fuzz/brief/<name>/.
# Usage: tests/fuzz/run-briefly.sh [seconds per target, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
tests/fuzz/build.sh

run() {
  local name=$1 work=build-fuzz/brief/$1
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "tests/fuzz/corpus/$name/"* "$work/corpus/"
  if ! "build-fuzz/tests/fuzz/$name-fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "fuzz target $name failed; its input and log are in $work" >&2
    return 1
  fi
  echo "$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log") inputs in $seconds s"
}

names=()
for seeds in tests/fuzz/corpus/*/; do names+=("$(basename "$seeds")"); done
failed=0
for ((i = 0; i < ${#names[@]}; i += 2)); do
  pids=()
  for name in "${names[@]:i:2}"; do
    run "$name" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" -eq 0 ] || exit 1
done
