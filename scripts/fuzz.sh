#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang and runs them all at once, each for
# SECONDS (60 by default), starting from the seed corpora in the repository. Prints the
# executions of each; a crash, a sanitizer report, a time-out or a broken property fails
# the run with the harness's report and the reproducing input in the log.
# Usage: scripts/fuzz.sh [SECONDS]
# FUZZ_BUILD sets the build directory (build-fuzz), FUZZ_JOBS the build's parallel jobs (6).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD:-$top/build-fuzz}
harnesses=(envfile status quoting reason json checks)

case $seconds in
'' | *[!0-9]*)
    echo "Error: SECONDS must be a whole number: $seconds" >&2
    exit 1
    ;;
esac

"$top/scripts/deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-6}" --target "${harnesses[@]/#/fuzz_}" >/dev/null

# Files the harnesses write go to memory when it can, and all of it goes away at the end.
parent=/tmp
[ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d "$parent/velmora-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one harness on a copy of its seeds (new inputs never land in the repository).
run_harness() {
    local name=$1
    mkdir -p "$work/$name/corpus" "$work/$name/tmp"
    cp "$top/tests/fuzz/corpus/$name/"* "$work/$name/corpus/"
    TMPDIR="$work/$name/tmp" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name/" \
        "$work/$name/corpus" >"$work/$name/log" 2>&1
}

pids=()
for name in "${harnesses[@]}"; do
    run_harness "$name" &
    pids+=($!)
done
failed=0
for i in "${!harnesses[@]}"; do
    name=${harnesses[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name/log")
    printf '%-8s %s executions in %s s, %s per second\n' "$name" "${runs:-?}" "$seconds" \
        "${speed:-?}"
    [ "$status" -eq 0 ] && continue
    failed=1
    echo "== fuzz_$name failed (status $status); its report:"
    grep -a -v -E '^#[0-9]+[[:space:]]' "$work/$name/log" | tail -n 60
    for input in "$work/$name"/crash-* "$work/$name"/timeout-* "$work/$name"/oom-* \
        "$work/$name"/leak-*; do
        [ -f "$input" ] || continue
        echo "== reproducing input $(basename "$input") (base64; decode it and run" \
            "$build/tests/fuzz/fuzz_$name FILE):"
        base64 -w 76 "$input"
    done
done
exit "$failed"
