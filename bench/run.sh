#!/usr/bin/env bash
# Runs every benchmark against one build: bench/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
for bench in hash completion agent overview expand transport interrupt network fanout; do
    printf '\n== %s ==\n' "$bench"
    "$here/$bench.sh" "$build"
done
