#!/usr/bin/env bash
# Builds Korvel and starts it on a demo data root (never the user's own data): three traders on
# the simulated broker's demo terminals, terms accepted for this root only. Without a display it
# runs under Xvfb, saves a PNG of the main window once the cards are live, prints its path and
# ends (KORVEL_SCREENSHOT and KORVEL_EXIT_AFTER_MS choose the file and the wait).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target korvel korvel_demo_seed
BIN=./build/default/src/app
export KORVEL_DATA_ROOT="${KORVEL_DATA_ROOT:-$PWD/demo-data}"
"$BIN/korvel_demo_seed" "$KORVEL_DATA_ROOT" 3
echo "demo data root: $KORVEL_DATA_ROOT"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export KORVEL_SCREENSHOT="${KORVEL_SCREENSHOT:-$KORVEL_DATA_ROOT/korvel-main-window.png}"
  export KORVEL_EXIT_AFTER_MS="${KORVEL_EXIT_AFTER_MS:-12000}"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BIN/korvel"
fi
exec "$BIN/korvel"
