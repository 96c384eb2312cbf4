#!/bin/sh
# The build's engine check (cmake/check-engine-version.cmake) against copies
# of the engine double: the needed version passes and is named, an older one,
# a garbled answer and a missing core are refused with the folder and both
# versions.
# Usage: engine-version-check-test.sh <check script> <engine doubles> <scratch> <core file name> [runner words joined by |]
set -eu
script=$1
doubles=$2
scratch=$3
core=$4
runner=${5:-}
failures=0

try() {  # try <what> <version file text or -> <expect ok|refused> <text the output must hold> [runner]
  what=$1 version=$2 expect=$3 text=$4 use=${5:-$runner}
  folder=$scratch/$what
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$doubles"/* "$folder/"
  [ "$version" = - ] || printf '%s' "$version" >"$folder/core-version"
  [ "$what" = missing ] && rm -f "$folder/$core"
  if cmake -DENGINE_CORE="$folder/$core" -DRUNNER="$use" -P "$script" >"$folder.log" 2>&1; then got=ok; else got=refused; fi
  # CMake folds long messages over several lines.
  if [ "$got" = "$expect" ] && tr -s ' \n' '  ' <"$folder.log" | grep -qF "$text"; then
    echo "ok: $what"
  else
    echo "FAILED: $what ($got)"
    cat "$folder.log"
    failures=$((failures + 1))
  fi
}

try needed - ok "version 2.6.4 (Corvalink needs 2.6.4 or newer)"
try newer "2.10.1-0a1b2c3d~" ok "version 2.10.1"
try older "2.6.3-5d1e9f" refused "is version 2.6.3, but Corvalink needs EasyTier 2.6.4 or newer"
try garbled "(unknown)" refused "did not tell its version"
try missing - refused "did not tell its version"
# A runner that speaks first, as Wine does when it makes a fresh prefix.
try "after-a-runner-s-words" - ok "version 2.6.4" "sh|-c|echo 'wine: created the configuration directory' && exec \"\$0\" \"\$@\"${runner:+|}$runner"

[ "$failures" -eq 0 ] || { echo "$failures engine check(s) failed"; exit 1; }
echo "all engine checks passed"
