#!/usr/bin/env bash
# Configures and builds the fuzz targets in build-fuzz/ (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer; see CMakeLists.txt here).
set -euo pipefail
cd "$(dirname "$0")/../.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALINK_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz-targets "$@"
