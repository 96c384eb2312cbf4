#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, skipping what
# is already there. Usage: install-deps.sh run|test|bench
#   run   what building and running the Linux program needs
#   test  also the Windows cross-build, Wine and the test tools, Chromium and
#         the browser tests' npm packages (tests/ui)
#   bench also the load tool and the web server the benchmarks compare with
set -euo pipefail

what=${1:-test}
packages=(g++ cmake ninja-build pkg-config libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev)
if [ "$what" = test ] || [ "$what" = bench ]; then
  packages+=(googletest g++-mingw-w64-x86-64 gcc-mingw-w64-i686 wine wine64 openssl osslsigncode nsis desktop-file-utils systemd procps curl)
fi
if [ "$what" = test ]; then
  packages+=(chromium fonts-dejavu-core)
  # The fuzz targets: clang and its runtimes for -fsanitize=fuzzer,address,
  # undefined (libclang_rt.fuzzer and friends), which clang only recommends.
  packages+=(clang libclang-rt-14-dev)
  # Machines of this kind come with Node.js 20 and npm; Debian's are the
  # fallback where they are missing.
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi
if [ "$what" = bench ]; then
  packages+=(wrk nginx)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's Chromium with the pinned playwright-core.
if [ "$what" = test ]; then
  (cd "$(dirname "$0")/../tests/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
