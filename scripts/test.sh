#!/usr/bin/env bash
# Builds Korvel, runs every test, a short fuzzing run and the logic's tests under
# ThreadSanitizer, the Windows cross build's tests under Wine, then builds, packages and
# smoke-runs the Windows program under Wine. Installs what it needs first (Debian, as root).
# Each stage's time is printed as it ends and again in a summary at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$(date +%s)
times=()
stage() { # name, then the command
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  echo "=== stage: $name"
  "$@" || rc=$?
  times+=("$(printf '%-26s %5d s%s' "$name" $(($(date +%s) - t0)) "$([ $rc -eq 0 ] || echo "  FAILED ($rc)")")")
  echo "=== stage: $name: $(($(date +%s) - t0)) s"
  return $rc
}
# CI stops a run at 90 minutes; a run past 60 says so on its total line, so a slow stage is seen
# while there is still room.
summary() {
  local total=$(($(date +%s) - started))
  echo "=== stage times"
  for t in "${times[@]}"; do echo "    $t"; done
  echo "    $(printf '%-26s %5d s' total $total)$([ $total -le 3600 ] || echo "  OVER 60 MINUTES ($((total / 60)) min; CI stops at 90)")"
}
trap summary EXIT

stage setup bash scripts/setup.sh
# The module layering (and the formatting) before anything is compiled.
stage "source checks" python3 scripts/check_source.py --format
stage "native build" bash -c 'cmake --preset default && cmake --build --preset default -j "$(nproc)"'
stage "native tests (ctest)" ctest --preset default -j "$(nproc)"
# A short libFuzzer run over the heartbeat-answer handling.
stage fuzzing bash scripts/fuzz.sh
# The logic and its tests again under ThreadSanitizer (the concurrent fault campaign among them).
stage "ThreadSanitizer" bash scripts/test_tsan.sh
# The same logic built for Windows, its tests run under Wine.
stage "Windows logic under Wine" bash scripts/test_windows.sh
# The Windows program: Qt and libcurl for MinGW come from the cache or from the prebuilt archive
# beside the repository (seconds); their cold build (45-90 minutes) does not fit beside the rest,
# so without either the program is skipped, saying how to build them.
if stage "Windows dependencies" bash scripts/build_windows_deps.sh --no-build; then
  stage "Windows package" bash scripts/package_windows.sh
  stage "Windows smoke run" bash scripts/smoke_windows.sh
else
  echo "windows program: skipped, no Qt/libcurl for MinGW on this machine or in a matching archive; build them once with: bash scripts/build_windows_deps.sh"
fi
