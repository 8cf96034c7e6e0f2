#!/usr/bin/env bash
# Builds Korvel, runs every test, a short fuzzing run and the logic's tests under
# ThreadSanitizer. Installs what it needs first (Debian, as root).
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
