#!/usr/bin/env bash
# A long fuzzing run of one target. Its corpus grows across runs in
# build-fuzz/campaign/<target>/corpus (started from the seed corpus in
# tests/fuzz/corpus/<target>, which is never written); crashing inputs land
# in build-fuzz/campaign/<target>/. A crash found here becomes a unit test
# of its module, with the fix.
# Usage: bench/fuzz-campaign.sh <target> <seconds> [more libFuzzer options]
#   targets: the folder names in tests/fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: bench/fuzz-campaign.sh <target> <seconds>}
seconds=${2:?usage: bench/fuzz-campaign.sh <target> <seconds>}
shift 2
[ -d "tests/fuzz/corpus/$target" ] || { echo "no fuzz target $target; one of: $(ls tests/fuzz/corpus | tr '\n' ' ')" >&2; exit 1; }
tests/fuzz/build.sh
work=build-fuzz/campaign/$target
mkdir -p "$work/corpus"
# -timeout: one input may take that long before it counts as a hang.
exec "build-fuzz/tests/fuzz/$target-fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "tests/fuzz/corpus/$target"
