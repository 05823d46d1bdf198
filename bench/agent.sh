#!/usr/bin/env bash
# Measures the agent's report (_allservicesstatus.sh) alone, run locally as the server runs it,
# over 1, 10 and 50 services whose status.sh is `true` and whose _ports.sh prints a port; and
# three services whose status.sh never ends, with a one-second time-out. Prints the fixed cost,
# the cost per service, and each figure beside the floor of starting every service's two
# scripts one after another with no agent around them.
#
# Usage: bench/agent.sh [BUILD_DIR]  (the build is not needed; the argument is taken as the
#        other benchmarks take it). BENCH_AGENT=FILE times another copy of the script (say an
#        older one, to compare); BENCH_RUNS=N sets the runs per figure (default 10).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
agent=${BENCH_AGENT:-$top/templates/velmora-agent/_allservicesstatus.sh}
[ -f "$agent" ] || { echo "Error: no agent script at $agent" >&2; exit 1; }
agent=$(cd "$(dirname "$agent")" && pwd)/$(basename "$agent")
# shellcheck source=bench/timing.bash
source "$top/bench/timing.bash"

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-agent.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Makes a server's services directory $1 with the agent and $2 services whose status.sh is $3.
make_server() {
    local dir=$1 count=$2 status=$3 i svc
    mkdir -p "$dir/velmora-agent/config" "$dir/velmora-agent/template"
    cp "$agent" "$dir/velmora-agent/template/_allservicesstatus.sh"
    printf 'STATUS_TIMEOUT=1\nTEMPLATE=velmora-agent\n' >"$dir/velmora-agent/config/service.env"
    for ((i = 1; i <= count; i++)); do
        svc="$dir/svc$i"
        mkdir -p "$svc/config" "$svc/template"
        printf 'TEMPLATE=bench\nPORT=%s\n' $((8000 + i)) >"$svc/config/service.env"
        printf 'KIND=bench\n' >"$svc/template/_default.env"
        printf '%s\n' "$status" >"$svc/template/status.sh"
        # shellcheck disable=SC2016 # expanded by the service's own shell
        printf 'echo "$PORT"\n' >"$svc/template/_ports.sh"
    done
}

# The shell line that runs the agent on the services directory $1, as velmora's run does.
agent_line() {
    printf 'cd %q && CONFIG_PATH=%q SERVER=bench SERVICE=velmora-agent STATUS_TIMEOUT=1 bash %q' \
        "$1/velmora-agent/template" "$1/velmora-agent/config" "$1/velmora-agent/template/_allservicesstatus.sh"
}

# The floor: each service's two scripts started one after another, nothing else.
floor_line() {
    # shellcheck disable=SC2016 # expanded by the benchmark's own shell
    printf 'for d in %q/svc*/template; do bash "$d/status.sh"; bash "$d/_ports.sh"; done >/dev/null' "$1"
}

sizes=(1 10 50)
names=() commands=()
for n in "${sizes[@]}"; do
    make_server "$work/s$n" "$n" true
    names+=("agent-$n" "floor-$n")
    commands+=("$(agent_line "$work/s$n")" "$(floor_line "$work/s$n")")
done
make_server "$work/stuck" 3 'sleep 30'
names+=(agent-stuck3)
commands+=("$(agent_line "$work/stuck")")

# The report must be complete before anything is timed.
lines=$(eval "$(agent_line "$work/s50")" | grep -c '^svc[0-9]*_\(HEALTH=healthy\|PORTS=80[0-9]*\)$' || true)
[ "$lines" -eq 100 ] || { echo "Error: the agent reported $lines of 100 lines for 50 services" >&2; exit 1; }

# shellcheck disable=SC2034 # read by bench_medians
runs=${BENCH_RUNS:-10} warmup=2 hyperfine_flags=(-S bash --style none)
declare -A t=()
while read -r name seconds; do t[$name]=$seconds; done < <(bench_medians)

echo "The agent's report alone ($agent; median of $runs runs; $(nproc) CPUs)"
printf '%10s %12s %12s %8s\n' services "agent (s)" "floor (s)" ratio
for n in "${sizes[@]}"; do
    awk -v n="$n" -v a="${t[agent-$n]}" -v f="${t[floor-$n]}" \
        'BEGIN { printf "%10s %12.4f %12.4f %8.2f\n", n, a, f, a / f }'
done
awk -v a1="${t[agent-1]}" -v a50="${t[agent-50]}" 'BEGIN {
    per = (a50 - a1) / 49
    printf "per service: %.2f ms; fixed: %.1f ms\n", per * 1000, (a1 - per) * 1000 }'
awk -v s="${t[agent-stuck3]}" 'BEGIN {
    printf "3 stuck status.sh, 1 s time-out each: %.2f s (%.2f time-outs)\n", s, s / 1 }'
