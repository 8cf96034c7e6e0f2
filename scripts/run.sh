#!/usr/bin/env bash
# Builds Korvel and starts it on a demo data root (never the user's own data): three traders on
# the simulated broker's demo terminals, terms accepted for this root only, linked to a stand-in
# management server on 127.0.0.1 (its port is in $KORVEL_DATA_ROOT/standin.port, its request record
# in standin-requests.jsonl; see the README for queuing commands and messages). Without a display
# it runs under Xvfb, saves a PNG of the main window once the cards are live, prints its path and
# ends (KORVEL_SCREENSHOT and KORVEL_EXIT_AFTER_MS choose the file and the wait).
# KORVEL_DEMO_PANEL=add|edit|params|broker opens the configuration panel before the picture is
# taken (a new trader, or the first card's trader on that tab); the file is then korvel-panel.png.
# KORVEL_DEMO_HISTORY=1 seeds eight past days of the first trader's journal, places and closes
# three pairs on its card, opens its history window from the card title's menu and saves that
# window (korvel-history.png) and the card with its menu open (korvel-history-menu.png).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target korvel korvel_demo_seed korvel_server_standin
BIN=./build/default/src/app
export KORVEL_DATA_ROOT="${KORVEL_DATA_ROOT:-$PWD/demo-data}"
mkdir -p "$KORVEL_DATA_ROOT"

PORT_FILE="$KORVEL_DATA_ROOT/standin.port"
rm -f "$PORT_FILE"
./build/default/tools/korvel_server_standin --port "${KORVEL_STANDIN_PORT:-0}" --port-file "$PORT_FILE" \
  --requests "$KORVEL_DATA_ROOT/standin-requests.jsonl" &
STANDIN_PID=$!
trap 'kill "$STANDIN_PID" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -s "$PORT_FILE" ] && break
  sleep 0.1
done
[ -s "$PORT_FILE" ] || { echo "the stand-in server did not start" >&2; exit 1; }
SERVER_URL="http://127.0.0.1:$(cat "$PORT_FILE")"

"$BIN/korvel_demo_seed" "$KORVEL_DATA_ROOT" 3 "$SERVER_URL"
echo "demo data root: $KORVEL_DATA_ROOT"
echo "stand-in server: $SERVER_URL"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if [ "${KORVEL_DEMO_HISTORY:-}" = "1" ]; then
    export KORVEL_SCREENSHOT="${KORVEL_SCREENSHOT:-$KORVEL_DATA_ROOT/korvel-history.png}"
    export KORVEL_MENU_SCREENSHOT="${KORVEL_MENU_SCREENSHOT:-$KORVEL_DATA_ROOT/korvel-history-menu.png}"
  elif [ -n "${KORVEL_DEMO_PANEL:-}" ]; then
    export KORVEL_SCREENSHOT="${KORVEL_SCREENSHOT:-$KORVEL_DATA_ROOT/korvel-panel.png}"
  else
    export KORVEL_SCREENSHOT="${KORVEL_SCREENSHOT:-$KORVEL_DATA_ROOT/korvel-main-window.png}"
  fi
  export KORVEL_EXIT_AFTER_MS="${KORVEL_EXIT_AFTER_MS:-12000}"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$BIN/korvel"
  exit $?
fi
"$BIN/korvel"
