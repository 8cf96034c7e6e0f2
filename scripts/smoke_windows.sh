#!/usr/bin/env bash
# Runs the packaged Windows program under Wine and a virtual display, as an operator would get it:
# the zip unpacked into a clean folder, a fresh Wine prefix, nothing else on the program's path.
#   1. a fresh data root: the terms window appears;
#   2. a seeded demo root (simulated broker, stand-in server on 127.0.0.1): three LIVE cards, a
#      screenshot; a second korvel.exe on the same root exits while the first keeps running; the
#      heartbeat reaches the stand-in server (HTTP through the Windows libcurl); a scripted click
#      places a hedged pair and the card's PANIC closes it; the window matches the Linux one (sizes,
#      places, texts of buttons and titles) and every character has a glyph
#      (scripts/compare_layouts.py);
#   3. the installer beside the zip, if any: installed, updated and uninstalled silently.
#   smoke_windows.sh [ZIP] [SCREENSHOT.png]
# Builds the zip with scripts/package_windows.sh --no-installer when none is given or found.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="${1:-$repo/dist/korvel-$version-windows-x64.zip}"
shot_out="${2:-}"
[ -f "$zip" ] || bash scripts/package_windows.sh --no-installer
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target korvel korvel_demo_seed korvel_server_standin >/dev/null

work=$(mktemp -d /tmp/korvel-winsmoke.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -n "${KORVEL_SMOKE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "smoke: FAILED: $*" >&2
  for f in "$work"/*.out; do
    [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
wait_for() { # seconds, then a command
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 4))); do
    "$@" && return 0
    sleep 0.25
  done
  "$@"
}

mkdir -p "$work/app"
(cd "$work/app" && cmake -E tar xf "$zip")
exe="$work/app/Korvel/korvel.exe"
[ -f "$exe" ] || fail "korvel.exe not in $zip"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
start=$(date +%s)
wineboot --init >/dev/null 2>&1
wineserver --wait || true
echo "smoke: fresh Wine prefix in $(($(date +%s) - start)) s"

display=":$((100 + RANDOM % 800))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
wait_for 10 xwininfo -root >/dev/null 2>&1 || fail "no virtual display"
wineserver -p  # one server for every run below
winpath() { winepath -w "$1" 2>/dev/null; }
window_titled() { xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\""; }

# 1. A fresh data root: the terms window.
mkdir -p "$work/fresh"
KORVEL_DATA_ROOT=$(winpath "$work/fresh") wine "$exe" >"$work/fresh.out" 2>&1 &
fresh=$!
pids+=($fresh)
wait_for 90 window_titled "Korvel - Termini e Condizioni" || fail "the terms window did not appear"
echo "smoke: fresh data root: the terms window is shown"
kill "$fresh" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wineserver --wait 2>/dev/null || true
wineserver -p

# 2. A seeded demo root against the stand-in server on loopback.
port_file="$work/standin.port"
./build/default/tools/korvel_server_standin --port 0 --port-file "$port_file" \
  --requests "$work/standin-requests.jsonl" >"$work/standin.out" 2>&1 &
pids+=($!)
wait_for 10 test -s "$port_file" || fail "the stand-in server did not start"
url="http://127.0.0.1:$(cat "$port_file")"
./build/default/src/app/korvel_demo_seed "$work/demo" 3 "$url" >/dev/null
# The Linux window on a copy of the same root (same traders, same installation id), on the same
# display, for the layout comparison.
cp -a "$work/demo" "$work/linux"
KORVEL_DATA_ROOT="$work/linux" KORVEL_SCREENSHOT="$work/korvel-linux.png" KORVEL_EXIT_AFTER_MS=8000 \
  KORVEL_LAYOUT_DUMP="$work/layout-linux.json" ./build/default/src/app/korvel >"$work/linux.out" 2>&1 ||
  fail "the Linux window for the comparison did not run"
root=$(winpath "$work/demo")
shot="$work/korvel-windows.png"
KORVEL_DATA_ROOT="$root" KORVEL_SCREENSHOT=$(winpath "$shot") KORVEL_EXIT_AFTER_MS=60000 \
  KORVEL_LAYOUT_DUMP=$(winpath "$work/layout-wine.json") \
  KORVEL_DEMO_TRADE=1 wine "$exe" >"$work/first.out" 2>&1 &
first=$!
pids+=($first)
wait_for 90 grep -qs "first live card" "$work/first.out" || fail "no card went LIVE"
echo "smoke: demo root: a card is LIVE"

start=$(date +%s)
KORVEL_DATA_ROOT="$root" timeout 60 wine "$exe" >"$work/second.out" 2>&1 || fail "the second instance failed ($?)"
echo "smoke: a second korvel.exe on the same root ended after $(($(date +%s) - start)) s"
kill -0 "$first" 2>/dev/null || fail "the first instance ended with the second"
echo "smoke: the first instance is still running"

wait_for 120 grep -qsE "demo trade: (done|failed)" "$work/first.out" || fail "the scripted trade did not end"
grep -q "demo trade: done" "$work/first.out" || fail "the scripted trade failed"
grep "demo trade: \(placed\|closed\)" "$work/first.out" | sed 's/^/smoke: /'
wait "$first" || fail "the first instance ended with an error"
tr -d '\r' <"$work/first.out" | grep -qx "live cards: 3" || fail "not three LIVE cards at the screenshot"
[ -s "$shot" ] || fail "no screenshot"
echo "smoke: three LIVE cards, screenshot $shot"
grep -rqs "Qt's texts in Italian from .*translations" "$work/demo" ||
  fail "Qt's Italian texts were not loaded from the program's translations folder"
echo "smoke: Qt's own texts in Italian (translations/qtbase_it.qm)"
grep -q '"/api/heartbeat"' "$work/standin-requests.jsonl" ||
  fail "no heartbeat reached the stand-in server"
echo "smoke: heartbeats received by the stand-in server: $(grep -c '"/api/heartbeat"' "$work/standin-requests.jsonl")"
python3 scripts/compare_layouts.py "$work/layout-linux.json" "$work/layout-wine.json" ||
  fail "the window under Wine differs from the Linux one"
# 3. The installer, when it is beside the zip: a silent per-user install, an update that keeps the
#    operator's prop-firm rules, and an uninstall that removes only what it installed.
setup="${zip%.zip}-setup.exe"
if [ -f "$setup" ]; then
  inst="$WINEPREFIX/drive_c/users/${USER:-}/AppData/Local/Programs/Korvel"
  [ -n "${USER:-}" ] || inst=$(find "$WINEPREFIX/drive_c/users" -maxdepth 1 -mindepth 1 ! -name Public | head -n1)/AppData/Local/Programs/Korvel
  menu="$(dirname "$(dirname "$(dirname "$inst")")")/Roaming/Microsoft/Windows/Start Menu/Programs/Korvel"
  timeout 120 wine "$setup" /S || fail "the installer failed"
  [ -f "$inst/korvel.exe" ] && [ -f "$inst/platforms/qwindows.dll" ] || fail "the installer put no program in $inst"
  [ -f "$menu/Korvel.lnk" ] && [ -f "$menu/Disinstalla Korvel.lnk" ] || fail "no Start-menu entries"
  # Listed among the user's installed apps: the per-user uninstall entry with what Settings shows.
  uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel'
  entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r') || fail "no uninstall entry $uninstall_key"
  version=$(basename "$zip" | sed -n 's/^korvel-\([0-9.]*\)-windows-x64\.zip$/\1/p')
  reg_value() { printf '%s\n' "$entry" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
  [ "$(reg_value DisplayName)" = Korvel ] || fail "uninstall entry: DisplayName is '$(reg_value DisplayName)'"
  [ "$(reg_value DisplayVersion)" = "$version" ] || fail "uninstall entry: DisplayVersion is '$(reg_value DisplayVersion)', not $version"
  [ -n "$(reg_value Publisher)" ] || fail "uninstall entry: no Publisher"
  case "$(reg_value DisplayIcon)" in *'\korvel.ico') ;; *) fail "uninstall entry: DisplayIcon is '$(reg_value DisplayIcon)'" ;; esac
  case "$(reg_value UninstallString)" in *'Disinstalla Korvel.exe"') ;; *) fail "uninstall entry: UninstallString is '$(reg_value UninstallString)'" ;; esac
  size_kib=$(($(reg_value EstimatedSize)))
  [ "$size_kib" -gt 10000 ] || fail "uninstall entry: EstimatedSize is $size_kib KiB"
  echo "smoke: uninstall entry: Korvel $version, $(reg_value Publisher), $size_kib KiB"
  echo '{"operator": "rules"}' >"$inst/prop_firms.json"
  echo "notes" >"$inst/appunti.txt"
  timeout 120 wine "$setup" /S || fail "the update failed"
  grep -q operator "$inst/prop_firms.json" || fail "the update replaced the operator's prop_firms.json"
  timeout 120 wine "$inst/Disinstalla Korvel.exe" /S || fail "the uninstaller failed"
  # The uninstaller runs from a copy of itself in the temporary folder and returns at once.
  wait_for 60 test ! -e "$inst/korvel.exe" || fail "the uninstaller left the program"
  wait_for 30 test ! -e "$menu"
  left=$(cd "$inst" && find . -type f | sort | tr '\n' ' ')
  [ "$left" = "./appunti.txt ./prop_firms.json " ] || fail "after the uninstall the folder holds: $left"
  [ ! -e "$menu" ] || fail "the Start-menu folder is still there"
  wait_for 30 bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1" ||
    fail "the uninstaller left the uninstall entry $uninstall_key"
  echo "smoke: installer: installed (listed under installed apps), updated (prop_firms.json kept), uninstalled (only its own files and its entry)"
fi
if [ -n "$shot_out" ]; then
  cp "$shot" "$shot_out"
  echo "smoke: screenshot copied to $shot_out"
fi
echo "smoke: passed"
