#!/bin/sh
# A Linux install into a staging folder: the program and its engine under one
# prefix, the command, a systemd unit that systemd accepts, and a desktop
# entry that passes desktop-file-validate and takes corvalink:// links.
# Usage: linux-install-test.sh <build folder> <engine folder> <scratch folder>
set -eu
build=$1
engine=$2
stage=$3/stage
rm -rf "$stage"
mkdir -p "$3"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
CORVALINK_ENGINE_DIR=$engine DESTDIR=$stage cmake --install "$build" >"$3/install.log"
root=$stage$prefix

failures=0
check() {  # check <what> <command…>
  what=$1
  shift
  if out=$("$@" 2>&1); then echo "ok: $what"; else echo "FAILED: $what"; echo "$out"; failures=$((failures + 1)); fi
}
check "program" test -x "$root/lib/corvalink/corvalink"
check "program installed without its symbol table" sh -c "! readelf -S '$root/lib/corvalink/corvalink' | grep -q '\.symtab'"
check "engine beside it in bin/" test -x "$root/lib/corvalink/bin/easytier-core"
check "engine client beside it in bin/" test -x "$root/lib/corvalink/bin/easytier-cli"
check "command on the PATH" test "$(readlink -f "$root/bin/corvalink")" = "$(readlink -f "$root/lib/corvalink/corvalink")"
unit=$root/lib/systemd/system/corvalink.service
check "unit runs the installed program as the service" grep -qx "ExecStart=$prefix/lib/corvalink/corvalink --service" "$unit"
check "unit is Type=notify and restarts on failure" sh -c "grep -qx 'Type=notify' '$unit' && grep -qx 'Restart=on-failure' '$unit'"
# systemd checks that the program exists: a copy of the unit that points
# into the staging folder stands in for it.
mkdir -p "$3/unit"
sed "s|^ExecStart=$prefix|ExecStart=$root|" "$unit" >"$3/unit/corvalink.service"
check "systemd accepts the unit" systemd-analyze verify "$3/unit/corvalink.service"
entry=$root/share/applications/corvalink.desktop
check "desktop entry is valid" desktop-file-validate "$entry"
check "desktop entry takes corvalink:// links" grep -qx "MimeType=x-scheme-handler/corvalink;" "$entry"
check "desktop entry opens the program with the link" grep -qx "Exec=$prefix/lib/corvalink/corvalink %u" "$entry"
check "icon" test -f "$root/share/icons/hicolor/scalable/apps/corvalink.svg"
check "install names the engine's version" grep -qF "EasyTier engine in $engine: version 2.6.4" "$3/install.log"

# An engine older than Corvalink needs is not installed.
old=$3/old-engine
rm -rf "$old" "$3/stage-old"
mkdir -p "$old"
cp "$engine/easytier-core" "$engine/easytier-cli" "$old/"
printf 2.6.3 >"$old/core-version"
if CORVALINK_ENGINE_DIR=$old DESTDIR=$3/stage-old cmake --install "$build" >"$3/install-old.log" 2>&1; then
  echo "FAILED: an engine older than 2.6.4 was installed"
  failures=$((failures + 1))
else
  # CMake folds long messages over several lines.
  check "an older engine is refused with both versions" sh -c "tr -s ' \n' '  ' <'$3/install-old.log' | grep -qF 'is version 2.6.3, but Corvalink needs EasyTier 2.6.4'"
  check "nothing of it is installed" test ! -e "$3/stage-old$prefix/lib/corvalink/bin/easytier-core"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all install checks passed"
