#!/usr/bin/env bash
# Start-up time to the first live card and peak memory of the whole process, with 3 and 12 cards
# on the simulated broker. Each run uses a fresh demo data root and a virtual display.
#   bash scripts/bench_startup.sh [runs per size, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
BIN=./build/default/src/app
cmake --build --preset default --target korvel korvel_demo_seed >/dev/null

printf '%-6s %-4s %-22s %-16s\n' cards run first_live_card_ms peak_rss_MiB
for n in 3 12; do
  for r in $(seq 1 "$runs"); do
    root=$(mktemp -d)
    "$BIN/korvel_demo_seed" "$root" "$n" >/dev/null
    start=$(date +%s%N)
    live_ms=""
    # The app prints "first live card" once a card shows LIVE; it exits on its own after the wait.
    while IFS= read -r line; do
      if [[ "$line" == "first live card" && -z "$live_ms" ]]; then
        live_ms=$(( ($(date +%s%N) - start) / 1000000 ))
      fi
    done < <(KORVEL_DATA_ROOT="$root" KORVEL_SCREENSHOT="$root/shot.png" KORVEL_EXIT_AFTER_MS=15000 \
               xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/time -v -o "$root/time.txt" "$BIN/korvel" 2>/dev/null)
    rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$root/time.txt")
    printf '%-6s %-4s %-22s %-16s\n' "$n" "$r" "${live_ms:-none}" "$(( rss_kb / 1024 ))"
    rm -rf "$root"
  done
done
