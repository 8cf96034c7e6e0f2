#!/usr/bin/env bash
# Cross-compiles the logic modules and their tests for Windows (MinGW-w64) and runs the tests
# under Wine. Called by scripts/test.sh after the native suite; needs scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake --preset windows-cross
cmake --build --preset windows-cross -j "$(nproc)"
built=$(date +%s)
# The Wine server would otherwise linger a few seconds after the last test.
trap 'bash scripts/wine_run.sh --stop' EXIT
bash scripts/wine_run.sh --init
ctest --preset windows-cross -j "$(nproc)"
echo "windows-cross: build $((built - start)) s, tests under Wine $(($(date +%s) - built)) s"
