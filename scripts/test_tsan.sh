#!/usr/bin/env bash
# Builds the logic and its tests (no Qt window) with ThreadSanitizer and runs them, the
# concurrent fault campaign included. Called by scripts/test.sh; needs scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
built=$(date +%s)
# Some kernels randomise mappings more than this GCC's ThreadSanitizer allows; run it without
# address-space randomisation there (setarch -R) rather than not at all.
runner=()
if ! ./build/tsan/tests/core/core_tests --gtest_list_tests >/dev/null 2>&1; then
  runner=(setarch "$(uname -m)" -R)
  echo "tsan: running the tests without address-space randomisation"
fi
"${runner[@]}" ctest --preset tsan -j "$(nproc)"
echo "tsan: build $((built - start)) s, tests $(($(date +%s) - built)) s"
