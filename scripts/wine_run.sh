#!/usr/bin/env bash
# Runs a Windows program under Wine: ctest's emulator for the windows-cross build.
# A private Wine prefix (made on first use, without a display or the Mono/Gecko prompts) so the
# tests never touch a user's own ~/.wine. WINEPREFIX overrides the place.
#   wine_run.sh PROGRAM.exe ARGS...   run it
#   wine_run.sh --init                make the prefix now (it is made on first use otherwise)
#   wine_run.sh --stop                end this prefix's Wine server (after a test run)
set -euo pipefail

export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/korvel/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

if [ "${1:-}" = "--stop" ]; then
  [ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; }
  exit 0
fi

# Marked ready only once wineboot has finished, so an interrupted start is made again.
ready="$WINEPREFIX/.korvel-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Two tests starting at once must not both build the prefix.
  (
    flock 9
    if [ ! -f "$ready" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait || true
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

[ "${1:-}" = "--init" ] && exit 0
exec wine "$@"
