#!/usr/bin/env bash
# Builds Korvel and runs every test. Installs what it needs first (Debian, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
ctest --preset default -j "$(nproc)"
