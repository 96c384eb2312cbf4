#!/usr/bin/env bash
# Installs what is missing, builds Corvalink for Linux and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset linux -DCORVALINK_TESTS=OFF >/dev/null
cmake --build --preset linux --target corvalink
exec build/corvalink "$@"
