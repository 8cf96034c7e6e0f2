#!/usr/bin/env bash
# Fuzzes the heartbeat-answer handling for a bounded time (FUZZ_SECONDS, default 25) with
# libFuzzer (clang-14). Works on a copy of the seed corpus, so the repository is not changed; a
# crashing input is left in build/fuzz/findings and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${FUZZ_SECONDS:-25}"
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "$(nproc)" --target korvel_fuzz_heartbeat
WORK=build/fuzz/corpus-run
FINDINGS=build/fuzz/findings
rm -rf "$WORK"
mkdir -p "$WORK" "$FINDINGS"
cp tests/fuzz/corpus/* "$WORK"/
./build/fuzz/tests/fuzz/korvel_fuzz_heartbeat "$WORK" \
  -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=1024 -timeout=10 \
  -artifact_prefix="$FINDINGS/" -print_final_stats=1
