#!/usr/bin/env bash
# Times `velmora hash` against xxh64sum and cat over the same 2,000 files (1 GiB in all), with a
# warm page cache, side by side in one run, and prints velmora/xxh64sum and velmora/cat.
# Usage: bench/hash.sh [BUILD_DIR]   (the tree is made once and kept in BUILD_DIR)
# BENCH_RUNS sets the timed runs per command (10); BENCH_TIMER=loop times without hyperfine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
tree=$build/bench-hash-tree
file_count=2000
total_bytes=$((1 << 30))
runs=${BENCH_RUNS:-10}

die() {
    echo "Error: $*" >&2
    exit 1
}

[ -x "$velmora" ] || die "no velmora binary in $build (build it first)"
command -v xxh64sum > /dev/null || die "xxh64sum not found (Debian package xxhash)"

# Sizes from about 60 KiB to 1 MiB (weights 1..17 in turn) that add up to exactly 1 GiB, so
# files below, at and far above the hash's 64 KiB read buffer all occur.
make_tree() {
    local staging weight_total=0 i w cum=0 done_bytes=0 end size
    for ((i = 0; i < file_count; i++)); do
        weight_total=$((weight_total + i % 17 + 1))
    done
    staging=$(mktemp -d "$build/bench-hash-tree.XXXXXX")
    for ((i = 0; i < file_count; i++)); do
        w=$((i % 17 + 1))
        cum=$((cum + w))
        end=$((total_bytes * cum / weight_total))
        size=$((end - done_bytes))
        done_bytes=$end
        mkdir -p "$staging/d$((i / 100))"
        head -c "$size" /dev/urandom > "$staging/d$((i / 100))/f$i.bin"
    done
    mv "$staging" "$tree"
}

if [ ! -d "$tree" ]; then
    echo "Making the benchmark tree in $tree ..."
    make_tree
fi
echo "Tree: $(find "$tree" -type f -printf '%s\n' | awk '{ n++; s += $1 } END { print n " files, " s " bytes" }')"
find "$tree" -type f -print0 | xargs -0 cat > /dev/null

q_velmora=$(printf %q "$velmora")
q_tree=$(printf %q "$tree")
names=(velmora xxh64sum cat)
commands=(
    "$q_velmora hash $q_tree > /dev/null"
    "find $q_tree -type f -print0 | xargs -0 xxh64sum > /dev/null"
    "find $q_tree -type f -print0 | xargs -0 cat > /dev/null"
)

warmup=2
hyperfine_flags=()
# shellcheck source=bench/timing.bash
source "$(dirname "$0")/timing.bash"
medians=$(bench_medians)

echo
echo "$medians" | awk '
    { t[$1] = $2; printf "median %-9s %8.3f s  (%.2f GiB/s)\n", $1, $2, 1 / $2 }
    END {
        printf "velmora/xxh64sum %.2f\n", t["velmora"] / t["xxh64sum"]
        printf "velmora/cat      %.2f\n", t["velmora"] / t["cat"]
    }'
