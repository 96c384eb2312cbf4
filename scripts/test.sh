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
