#!/usr/bin/env bash
# Builds Korvel and starts it on a demo data root (never the user's own data).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target korvel
export KORVEL_DATA_ROOT="${KORVEL_DATA_ROOT:-$PWD/demo-data}"
echo "demo data root: $KORVEL_DATA_ROOT"
exec ./build/default/src/app/korvel
