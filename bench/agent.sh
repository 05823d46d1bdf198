#!/usr/bin/env bash
# Measures the agent's report (_allservicesstatus.sh) alone, run locally as the server runs it,
# over 1, 10 and 50 services whose status.sh is `true` and whose _ports.sh prints a port; and
# three services whose status.sh never ends, with a one-second time-out. Each size is timed for
# the agent, for the plain agent it replaced (which starts `timeout`, `env` and `bash` for every
# script), and for the floor: every service's two scripts started at once, nothing around them.
# Prints the times, the cost per service (the slope from 1 to 50 services) and the ratios.
#
# Usage: bench/agent.sh [BUILD_DIR]  (the build is not needed; the argument is taken as the
#        other benchmarks take it). BENCH_AGENT=FILE times another copy of the script, and
#        BENCH_AGENT_OLD=FILE another one to compare it with; BENCH_RUNS=N sets the runs per
#        figure (default 20); BENCH_TIMER=loop times the commands in turns, round by round, which
#        is the fairer comparison on a machine that others keep busy.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
agent=${BENCH_AGENT:-$top/templates/velmora-agent/_allservicesstatus.sh}
old_agent=${BENCH_AGENT_OLD:-$top/tests/e2e/reference/agent_plain.sh}
for script in "$agent" "$old_agent"; do
    [ -f "$script" ] || { echo "Error: no agent script at $script" >&2; exit 1; }
done
agent=$(absolute "$agent")
old_agent=$(absolute "$old_agent")
# shellcheck source=bench/timing.bash
source "$top/bench/timing.bash"

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-agent.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Makes a server's services directory $1 with the agent's service and $2 services whose
# status.sh is $3.
make_server() {
    local dir=$1 count=$2 status=$3 i svc
    mkdir -p "$dir/velmora-agent/config" "$dir/velmora-agent/template"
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

# Every command runs with the environment a command of an ssh session has on a server, the
# same for all of them, not with whatever the benchmark's own shell exports: the agent passes
# each variable on to every probe, so a larger environment costs it more than the floor.
server_env="env -i HOME=$HOME USER=${USER:-root} LOGNAME=${USER:-root} PATH=/usr/local/bin:/usr/bin:/bin"
server_env+=" SHELL=/bin/bash LANG=C.UTF-8 SSH_CLIENT='127.0.0.1 50000 22'"
server_env+=" SSH_CONNECTION='127.0.0.1 50000 127.0.0.1 22' SHLVL=1"

# The shell line that runs the agent script $2 on the services directory $1, as velmora's run
# does (from the agent's template directory, with its service's variables).
agent_line() {
    # shellcheck disable=SC2016 # PWD is expanded by the line's own shell, once it is there
    printf 'cd %q && %s PWD="$PWD" CONFIG_PATH=%q SERVER=bench SERVICE=velmora-agent STATUS_TIMEOUT=1 bash %q' \
        "$1/velmora-agent/template" "$server_env" "$1/velmora-agent/config" "$2"
}

# The floor: every service's two scripts started at once, nothing else.
floor_line() {
    # shellcheck disable=SC2016 # expanded by the floor's own shell
    printf '%s bash -c %q' "$server_env" \
        "$(printf 'for d in %q/svc*/template; do bash "$d/status.sh" & bash "$d/_ports.sh" & done >/dev/null; wait' "$1")"
}

sizes=(1 10 50)
names=() commands=()
for n in "${sizes[@]}"; do
    make_server "$work/s$n" "$n" true
    names+=("agent-$n" "old-$n" "floor-$n")
    commands+=("$(agent_line "$work/s$n" "$agent")" "$(agent_line "$work/s$n" "$old_agent")"
        "$(floor_line "$work/s$n")")
done
make_server "$work/stuck" 3 'sleep 30'
names+=(agent-stuck3 old-stuck3)
commands+=("$(agent_line "$work/stuck" "$agent")" "$(agent_line "$work/stuck" "$old_agent")")

# The reports must be complete, and the same from both agents, before anything is timed.
report=$(eval "$(agent_line "$work/s50" "$agent")")
lines=$(grep -c '^svc[0-9]*_\(HEALTH=healthy\|PORTS=80[0-9]*\)$' <<<"$report" || true)
[ "$lines" -eq 100 ] || { echo "Error: the agent reported $lines of 100 lines for 50 services" >&2; exit 1; }
[ "$report" = "$(eval "$(agent_line "$work/s50" "$old_agent")")" ] ||
    { echo "Error: the two agents' reports differ" >&2; exit 1; }

# shellcheck disable=SC2034 # read by bench_medians
runs=${BENCH_RUNS:-20} warmup=3 hyperfine_flags=(-S bash --style none)
declare -A t=()
while read -r name seconds; do t[$name]=$seconds; done < <(bench_medians)

echo "The agent's report alone ($agent beside $old_agent; median of $runs runs; $(nproc) CPUs)"
printf '%10s %11s %11s %11s %10s %10s\n' services "agent (ms)" "old (ms)" "floor (ms)" agent/floor old/floor
for n in "${sizes[@]}"; do
    awk -v n="$n" -v a="${t[agent-$n]}" -v o="${t[old-$n]}" -v f="${t[floor-$n]}" \
        'BEGIN { printf "%10s %11.1f %11.1f %11.1f %10.2f %10.2f\n", n, a * 1e3, o * 1e3, f * 1e3, a / f, o / f }'
done
awk -v a1="${t[agent-1]}" -v a50="${t[agent-50]}" -v o1="${t[old-1]}" -v o50="${t[old-50]}" \
    -v f1="${t[floor-1]}" -v f50="${t[floor-50]}" 'BEGIN {
    a = (a50 - a1) / 49; o = (o50 - o1) / 49; f = (f50 - f1) / 49
    printf "%10s %11.2f %11.2f %11.2f %10.2f %10.2f\n", "per svc", a * 1e3, o * 1e3, f * 1e3, a / f, o / f
    printf "%10s %11.1f %11.1f %11.1f\n", "fixed", (a1 - a) * 1e3, (o1 - o) * 1e3, (f1 - f) * 1e3 }'
awk -v s="${t[agent-stuck3]}" -v o="${t[old-stuck3]}" 'BEGIN {
    printf "3 stuck status.sh, 1 s time-out each: agent %.2f s, old %.2f s (time-outs: %.2f, %.2f)\n", s, o, s, o }'
