#!/usr/bin/env bash
# Times `velmora hash` side by side with xxh64sum on all cores (find | xargs -P) and with one
# xxh64sum over the same files, on three trees: 1 GiB in 2,000 files, 200,000 tiny files and
# one file of 1 GiB; each with a warm page cache and with a cold one. Prints the medians and
# the ratios velmora/parallel and velmora/single (below 1: velmora is faster).
# Usage: bench/hash.sh [BUILD_DIR]   (the trees are made once and kept in BUILD_DIR)
# BENCH_RUNS sets the timed runs per command with a warm cache (10), BENCH_COLD_RUNS with a
# cold one (5); BENCH_TIMER=loop times without hyperfine; BENCH_HASH_BEFORE=BINARY adds
# another velmora binary (an older build, say) to every case.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
before=${BENCH_HASH_BEFORE:-}
cores=$(nproc)

die() {
    echo "Error: $*" >&2
    exit 1
}

[ -x "$velmora" ] || die "no velmora binary in $build (build it first)"
[ -z "$before" ] || [ -x "$before" ] || die "BENCH_HASH_BEFORE is not a program: $before"
command -v xxh64sum > /dev/null || die "xxh64sum not found (Debian package xxhash)"
command -v python3 > /dev/null || die "python3 not found"

# Makes a tree in a staging directory beside it and moves it into place when complete, so an
# interrupted run never leaves half a tree that later runs would take as made.
make_tree() {
    local tree=$1 maker=$2 staging
    [ -d "$tree" ] && return 0
    echo "Making $tree ..."
    staging=$(mktemp -d "$tree.XXXXXX")
    "$maker" "$staging"
    mv "$staging" "$tree"
}

# Sizes from about 60 KiB to 1 MiB (weights 1..17 in turn) that add up to exactly 1 GiB, so
# files below, at and far above the hash's 64 KiB read buffer all occur.
make_gib_in_2000() {
    local dir=$1 count=2000 total=$((1 << 30)) weight_total=0 i cum=0 done_bytes=0 end
    for ((i = 0; i < count; i++)); do
        weight_total=$((weight_total + i % 17 + 1))
    done
    for ((i = 0; i < count; i++)); do
        cum=$((cum + i % 17 + 1))
        end=$((total * cum / weight_total))
        mkdir -p "$dir/d$((i / 100))"
        head -c "$((end - done_bytes))" /dev/urandom > "$dir/d$((i / 100))/f$i.bin"
        done_bytes=$end
    done
}

# 200 directories of 1,000 files of a few bytes each.
make_tiny() {
    local dir=$1 d i
    for ((d = 0; d < 200; d++)); do
        mkdir "$dir/d$d"
        for ((i = 0; i < 1000; i++)); do
            printf '%s\n' "$d.$i" > "$dir/d$d/f$i"
        done
    done
}

make_large() {
    head -c $((1 << 30)) /dev/urandom > "$1/large.bin"
}

gib_tree=$build/bench-hash-tree
tiny_tree=$build/bench-hash-tiny
large_tree=$build/bench-hash-large
make_tree "$gib_tree" make_gib_in_2000
make_tree "$tiny_tree" make_tiny
make_tree "$large_tree" make_large

# A cold cache: the kernel's caches dropped when this may do so; otherwise each file's cached
# pages (directories and inodes stay cached then).
evict_files='import os, sys; [os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED) or os.close(fd)'
evict_files+=' for fd in (os.open(p, os.O_RDONLY) for p in sys.stdin.buffer.read().split(b"\0") if p)]'
if (sync && echo 3 > /proc/sys/vm/drop_caches) 2> /dev/null; then
    cold_note="cold: the page, dentry and inode caches dropped before every run"
    cold_command() { echo "sync; echo 3 > /proc/sys/vm/drop_caches"; }
else
    cold_note="cold: /proc/sys/vm/drop_caches may not be written here, so only the files'"
    cold_note+=" cached pages are dropped before every run (directories and inodes stay cached)"
    cold_command() {
        echo "find $(printf %q "$1") -type f -print0 | python3 -c $(printf %q "$evict_files")"
    }
fi

# shellcheck source=bench/timing.bash
source "$here/timing.bash"
hyperfine_flags=()
results=()

# Times every command on one tree in one mode and keeps a line of the medians.
run_case() {
    local label=$1 tree=$2 mode=$3 q_tree files per_command
    q_tree=$(printf %q "$tree")
    files=$(find "$tree" -type f | wc -l)
    # xargs would put all 2,000 names into one command; spreading the files over two commands
    # per core keeps every core busy to the end.
    per_command=$(((files + 2 * cores - 1) / (2 * cores)))
    names=(velmora parallel single)
    commands=(
        "$(printf %q "$velmora") hash $q_tree"
        "find $q_tree -type f -print0 | xargs -0 -P$cores -n $per_command xxh64sum"
        "find $q_tree -type f -print0 | xargs -0 xxh64sum"
    )
    if [ -n "$before" ]; then
        names+=(before)
        commands+=("$(printf %q "$before") hash $q_tree")
    fi
    if [ "$mode" = warm ]; then
        find "$tree" -type f -print0 | xargs -0 cat > /dev/null
        runs=${BENCH_RUNS:-10} warmup=2 prepare=""
    else
        runs=${BENCH_COLD_RUNS:-5} warmup=0 prepare=$(cold_command "$tree")
    fi
    echo "== $label, $mode" >&2
    local medians
    if [ "$mode" = warm ]; then
        medians=$(bench_medians)
    else
        # The commands take turns, so that the disk's slow phases hit them alike.
        medians=$(BENCH_TIMER=loop bench_medians)
    fi
    results+=("$(echo "$medians" | awk -v label="$label" -v mode="$mode" '
        { t[$1] = $2 }
        END {
            line = sprintf("%-22s %-4s %9.3f %9.3f %9.3f", label, mode,
                           t["velmora"], t["parallel"], t["single"])
            line = line sprintf(" %9.2f %9.2f", t["velmora"] / t["parallel"],
                                t["velmora"] / t["single"])
            if ("before" in t) line = line sprintf(" %9.3f %9.2f", t["before"],
                                                  t["before"] / t["velmora"])
            print line
        }')")
}

for mode in warm cold; do
    run_case "1 GiB in 2,000 files" "$gib_tree" "$mode"
    run_case "200,000 tiny files" "$tiny_tree" "$mode"
    run_case "one file of 1 GiB" "$large_tree" "$mode"
done

echo
echo "Median seconds; parallel: find | xargs -P$cores xxh64sum; single: one xxh64sum."
echo "$cold_note"
header=$(printf "%-22s %-4s %9s %9s %9s %9s %9s" tree mode velmora parallel single \
    vel/par vel/single)
[ -z "$before" ] || header+=$(printf " %9s %9s" before before/vel)
echo "$header"
printf '%s\n' "${results[@]}"
