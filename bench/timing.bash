# Shared timing of the benchmarks. Set, before calling bench_medians:
#   names=(...) commands=(...)   one shell command line per name
#   runs=N warmup=N              measured and warm-up runs of each command
#   hyperfine_flags=(...)        extra hyperfine options (optional)
#   prepare=LINE                 a shell command line run, untimed, before every run (optional)
# bench_medians prints one "name median_seconds" line per command, measured with hyperfine
# when it is installed (BENCH_TIMER=loop forces the plain loop below).

_bench_hyperfine() {
    local csv args=() i
    csv=$(mktemp)
    for i in "${!names[@]}"; do
        args+=(-n "${names[$i]}" "${commands[$i]}")
    done
    [ -z "${prepare:-}" ] || args=(--prepare "$prepare" "${args[@]}")
    hyperfine "${hyperfine_flags[@]}" --warmup "$warmup" --runs "$runs" --export-csv "$csv" \
        "${args[@]}" >&2
    awk -F, 'NR > 1 { print $1, $4 }' "$csv"
    rm -f "$csv"
}

# The commands take turns in every round, so a slow phase of the machine hits them alike.
_bench_loop() {
    local round i start dir
    dir=$(mktemp -d)
    for ((round = 0; round < runs + warmup; round++)); do
        for i in "${!names[@]}"; do
            [ -z "${prepare:-}" ] || eval "$prepare" >/dev/null 2>&1
            start=$(date +%s%N)
            eval "${commands[$i]}" >/dev/null 2>&1
            if ((round >= warmup)); then
                echo $(($(date +%s%N) - start)) >>"$dir/${names[$i]}"
            fi
        done
    done
    for i in "${!names[@]}"; do
        sort -n "$dir/${names[$i]}" |
            awk -v name="${names[$i]}" '{ t[NR] = $1 } END {
                m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
                printf "%s %.6f\n", name, m / 1e9 }'
    done
    rm -rf "$dir"
}

bench_medians() {
    if [ "${BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null; then
        _bench_hyperfine
    else
        _bench_loop
    fi
}

# For benchmarks that time a few slow runs in their own order (fleets of servers): the median,
# in nanoseconds, of $repeat runs of the command given, each with no input and its output
# dropped; a run that fails is reported on standard error. The shell line $before_each, when
# set, runs untimed before each run.
median_ns() {
    local -a times=()
    local i start
    for ((i = 0; i < repeat; i++)); do
        if [ -n "${before_each:-}" ]; then
            eval "$before_each" >/dev/null 2>&1 </dev/null
        fi
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 </dev/null || echo "failed: $*" >&2
        times+=($(($(date +%s%N) - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((repeat + 1) / 2))p"
}

# Prints nanoseconds as seconds, and the ratio of two times.
seconds() {
    awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
