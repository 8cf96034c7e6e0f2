#!/usr/bin/env bash
# Builds Korvel, runs every test, a short fuzzing run and the logic's tests under
# ThreadSanitizer, the Windows cross build's tests under Wine and, where its libraries are
# built, the Windows program's smoke run. Installs what it needs first (Debian, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The module layering (and the formatting) before anything is compiled.
python3 scripts/check_source.py --format
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"
# A short libFuzzer run over the heartbeat-answer handling.
bash scripts/fuzz.sh
# The logic and its tests again under ThreadSanitizer (the concurrent fault campaign among them).
bash scripts/test_tsan.sh
# The same logic built for Windows, its tests run under Wine.
bash scripts/test_windows.sh
# The Windows program itself, packaged and run under Wine, where Qt and libcurl for MinGW are
# already built on this machine (their cold build does not fit beside the rest).
if bash scripts/build_windows_deps.sh --check; then
  bash scripts/package_windows.sh
  bash scripts/smoke_windows.sh
else
  echo "windows program: skipped, no Qt/libcurl for MinGW on this machine; build them once with: bash scripts/build_windows_deps.sh"
fi
