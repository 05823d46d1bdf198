#!/usr/bin/env bash
# Builds velmora with warnings as errors. Usage: scripts/build.sh [BUILD_DIR [SANITIZERS]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
sanitize=${2:-}
cmake -S "$top" -B "$build" -DVELMORA_WERROR=ON -DVELMORA_SANITIZE="$sanitize" > /dev/null
cmake --build "$build" -j "$(nproc)"
