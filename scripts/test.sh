#!/usr/bin/env bash
# Installs what is missing, builds velmora and runs every test.
# Usage: scripts/test.sh [--sanitize SANITIZERS] [ctest arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

sanitize=""
build="$top/build"
if [ "${1:-}" = "--sanitize" ]; then
    sanitize=$2
    build="$top/build-${sanitize//,/-}"
    shift 2
fi

"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$build" "$sanitize"
cmake --build "$build" --target format-check
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
