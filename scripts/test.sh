#!/usr/bin/env bash
# Installs what is missing, builds both targets (Linux natively, Windows with
# mingw-w64) and runs every test: the Linux tests natively, the Windows tests
# under Wine in a fresh prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

scripts/install-deps.sh test

echo "== Linux: build"
cmake --preset linux -DCORVALINK_TESTS=ON >/dev/null
cmake --build --preset linux
echo "== Linux: tests"
ctest --test-dir build --output-on-failure
echo "== Linux: the control page in Chromium against build/corvalink"
(cd tests/ui && npm test --silent)

echo "== Linux: in-process tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALINK_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan --target unit-tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/unit-tests --gtest_brief=1

echo "== Linux: in-process tests under AddressSanitizer"
# -O1 and line tables only: this build compiles everything once more, and
# UndefinedBehaviorSanitizer, which doubles its time, already watches the
# parsers in the fuzz build below.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DCORVALINK_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=address -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build build-asan --target unit-tests
ASAN_OPTIONS="detect_leaks=1" build-asan/tests/unit-tests --gtest_brief=1

echo "== Linux: fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), 10 s each, two at a time"
tests/fuzz/run-briefly.sh 10

echo "== Windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows
echo "== Windows: tests under Wine"
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
ctest --test-dir build-win --output-on-failure
wineserver -k >/dev/null 2>&1 || true

echo "== All tests passed in $(( $(date +%s) - started )) s"
