#!/usr/bin/env bash
# Runs a Windows program under Wine: ctest's emulator for the windows-cross build.
# A private Wine prefix (made on first use, without a display or the Mono/Gecko prompts) so the
# tests never touch a user's own ~/.wine. WINEPREFIX overrides the place.
#   wine_run.sh PROGRAM.exe ARGS...   run it
#   wine_run.sh --init                make the prefix now (it is made on first use otherwise) and
#                                     keep its Wine server running until --stop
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

if [ "${1:-}" = "--init" ]; then
  # One Wine server for the whole test run, kept until --stop: an idle server ends after a few
  # seconds, and a test starting at that moment fails ("wine client error: recvmsg"). Wine's own
  # service processes are started here, on /dev/null, so none of them is started later by a test
  # and left holding ctest's output pipe open.
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  exit 0
fi
exec wine "$@"
