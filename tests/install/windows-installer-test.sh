#!/bin/sh
# The Windows installer under Wine, in a prefix of its own: a silent install
# puts the program and its engine in Program Files\Corvalink, registers the
# corvalink:// scheme and the automatic "CorvalinkService" running the
# program with --service, which runs after a restart; an install over the
# running version stops and starts it again; the uninstaller removes all of
# it. (This Wine's service manager sees a service created by "sc create" only
# after it restarts, so the first start is checked across a restart.)
# Usage: windows-installer-test.sh <installer.exe> <scratch folder>
set -eu
installer=$1
scratch=$2
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$scratch"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot -i >/dev/null 2>&1

failures=0
check() {  # check <what> <command…>
  what=$1
  shift
  if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
reg_value() {  # reg_value <key> <value name, or "" for the default>
  if [ -z "$2" ]; then wine reg query "$1" /ve 2>/dev/null; else wine reg query "$1" /v "$2" 2>/dev/null; fi | tr -d '\r'
}
service_state() { wine sc query CorvalinkService 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p'; }
# Installer and uninstaller ask for administrator rights, and Wine goes on
# with them after "wine" has returned: each step waits for its outcome.
within() {  # within <seconds> <command…>: until the command succeeds
  limit=$(( $1 * 5 ))
  shift
  for _ in $(seq "$limit"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
running() { [ "$(service_state)" = RUNNING ]; }
service_pattern='Program Files.Corvalink.corvalink.exe --service'
service_pid() { pgrep -f "$service_pattern" | head -n 1; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvalink'

root="$WINEPREFIX/drive_c/Program Files/Corvalink"
# Outputs go to files: a Wine process can leave a pipe open behind it.
wine "$installer" /S >"$scratch/install.log" 2>&1
check "installed" within 90 sh -c "wine reg query '$uninstall_key' /v DisplayVersion"
check "corvalink.exe installed" test -f "$root/corvalink.exe"
check "engine in bin" test -f "$root/bin/easytier-core.exe"
check "engine client in bin" test -f "$root/bin/easytier-cli.exe"
check "uninstaller written" test -f "$root/uninstall.exe"
check "Start menu entry" test -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvalink.lnk"
check "URL scheme marked as a protocol" sh -c "wine reg query 'HKCR\\corvalink' /v 'URL Protocol' 2>/dev/null | grep -q 'URL Protocol'"
command=$(reg_value 'HKCR\corvalink\shell\open\command' '')
check "link command" sh -c "printf '%s' '$command' | grep -qF '\"C:\\Program Files\\Corvalink\\corvalink.exe\" \"%1\"'"
image=$(reg_value 'HKLM\System\CurrentControlSet\Services\CorvalinkService' ImagePath)
check "service runs the program with --service" sh -c "printf '%s' '$image' | grep -qF '\"C:\\Program Files\\Corvalink\\corvalink.exe\" --service'"
start=$(reg_value 'HKLM\System\CurrentControlSet\Services\CorvalinkService' Start)
check "service starts automatically" sh -c "printf '%s' '$start' | grep -q '0x2'"

# Over the running version: the service is stopped, the files replaced, and
# the service started again.
# A restart of the machine starts the automatic service.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
check "service running after a restart" within 90 running

# Under the service manager: the API answers, a room starts the engine, and
# a stop through the manager ends the engine, closes the API and ends the
# process with 0; it starts again.
api=http://127.0.0.1:27998/svc
join='{"room_id":"DUSK","network_name":"cvk-dusk","network_key":"cvk-0123456789abcdef01234567"}'
port_open() { timeout 2 bash -c "</dev/tcp/127.0.0.1/$1" 2>/dev/null; }
check "service API answers" within 30 sh -c "curl -sf $api/health | grep -q '\"ok\":true'"
rm -f "$root/bin/core-port"
check "a room starts the engine" sh -c "curl -sf -H 'Sec-Corvalink: desktop' -H 'Content-Type: application/json' -d '$join' $api/connect | grep -q '\"connecting\":true'"
check "engine running" within 30 test -s "$root/bin/core-port"
engine_port=$(cat "$root/bin/core-port" 2>/dev/null || echo 0)
check "engine listening" port_open "$engine_port"
service_before_stop=$(service_pid)
wine net stop CorvalinkService >"$scratch/net-stop.log" 2>&1 || true
check "service stopped by the manager" within 30 sh -c "[ \"\$(wine sc query CorvalinkService 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p')\" = STOPPED ]"
check "service ended with 0" sh -c "wine sc query CorvalinkService 2>/dev/null | tr -d '\r' | grep -Eq 'WIN32_EXIT_CODE *: *0 '"
check "service process gone" within 30 sh -c "! kill -0 '$service_before_stop' 2>/dev/null"
check "engine ended with the service" within 30 sh -c "! timeout 2 bash -c '</dev/tcp/127.0.0.1/$engine_port' 2>/dev/null"
check "API closed" sh -c "! curl -sf $api/health"
wine net start CorvalinkService >"$scratch/net-start.log" 2>&1 || true
check "service starts again" within 60 running
check "service API answers again" within 30 sh -c "curl -sf $api/health | grep -q '\"ok\":true'"
first_service=$(service_pid)
printf 'old' >"$root/bin/easytier-cli.exe"
wine "$installer" /S >"$scratch/reinstall.log" 2>&1
check "files replaced" within 90 sh -c "[ \$(stat -c %s '$root/bin/easytier-cli.exe') -gt 3 ]"
check "service restarted" within 90 sh -c "pid=\$(pgrep -f '$service_pattern' | head -n 1); [ -n \"\$pid\" ] && [ \"\$pid\" != '$first_service' ]"
check "service running after reinstall" within 90 running

# What the engine double recorded beside itself is no file the installer put there.
rm -f "$root/bin/core-port" "$root/bin/"*.log
wine "$root/uninstall.exe" /S >"$scratch/uninstall.log" 2>&1
check "program removed" within 90 test ! -e "$root/corvalink.exe"
check "engine removed" test ! -e "$root/bin"
check "Start menu entry removed" test ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvalink.lnk"
check "URL scheme removed" sh -c "! wine reg query 'HKCR\\corvalink' >/dev/null 2>&1"
check "service removed" sh -c "! wine reg query 'HKLM\\System\\CurrentControlSet\\Services\\CorvalinkService' >/dev/null 2>&1"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all installer checks passed"
