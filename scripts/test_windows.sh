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
# A test that fails under Wine runs once more and must then pass: on two shared cores Wine now
# and then stalls a thread for seconds or fails to start a process, which no native or
# ThreadSanitizer run shows. Each failed attempt stays in the output; a test that fails twice
# fails the stage.
ctest --preset windows-cross -j "$(nproc)" --repeat until-pass:2
echo "windows-cross: build $((built - start)) s, tests under Wine $(($(date +%s) - built)) s"
