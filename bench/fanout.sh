#!/usr/bin/env bash
# Measures a command over many servers: `install @all velmora-agent` and `status @all
# velmora-agent` over 1, 32 and 256 local servers (one private sshd each), beside a by-hand
# parallel floor at the same parallelism (`xargs -P` of one rsync and one ssh per server, each
# a fresh connection) and beside a shell loop of single-server installs; and the client CPU
# (user + system, this side's processes) per server of the run over many against that of one
# single-server install. The test fleet's key exchange (curve25519-sha256), all cores.
#
# Usage: bench/fanout.sh [BUILD_DIR]   (default: the build directory beside this script's
#        directory). BENCH_REPEAT=N sets the runs per figure (default 3, the median is shown);
#        BENCH_SIZES="1 32 256" the fleet sizes; BENCH_PARALLEL=N how many run at once
#        (default 64, both sides); BENCH_LOOP_MAX=N the largest fleet the loop is timed on
#        (default 256); BENCH_LOG=FILE keeps what velmora's runs print there (a run that fails
#        is reported as it is).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMORA_BIN="$build/velmora"
[ -x "$VELMORA_BIN" ] || { echo "Error: no velmora binary at $VELMORA_BIN (build first)" >&2; exit 1; }
repeat=${BENCH_REPEAT:-3}
parallel=${BENCH_PARALLEL:-64}
loop_max=${BENCH_LOOP_MAX:-256}
read -r -a sizes <<<"${BENCH_SIZES:-1 32 256}"
largest=0
for n in "${sizes[@]}"; do ((n > largest)) && largest=$n; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-fanout.XXXXXX")
export FLEET_ROOT="$work"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export VELMORA_SYSTEM_TEMPLATES="$top/templates"
export USER=${USER:-$(id -un)}
# shellcheck source=../tests/fleet/fleet.bash disable=SC1091
source "$top/tests/fleet/fleet.bash"
# shellcheck source=bench/timing.bash
source "$top/bench/timing.bash"
cleanup() {
    fleet_stop
    rm -rf "$work"
}
trap cleanup EXIT

# A user configuration in HOME=$1 with one config directory holding servers s1..s$2, each with
# the agent as its one service.
new_home() {
    local i
    mkdir -p "$1/cfg"
    HOME=$1 "$VELMORA_BIN" init "$1/cfg" >/dev/null
    for ((i = 1; i <= $2; i++)); do
        mkdir -p "$1/cfg/servers/s$i/velmora-agent"
        printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nSSH_PORT=%s\n\nVELMORA_DIR=%s\n' \
            "$(id -un)" "$(fleet_port "s$i")" "$(fleet_base "s$i")" >"$1/cfg/servers/s$i/server.env"
        echo 'TEMPLATE=velmora-agent' >"$1/cfg/servers/s$i/velmora-agent/service.env"
    done
}

log=${BENCH_LOG:-/dev/null}

fanout_in() {
    HOME=$1 "$VELMORA_BIN" "$2" @all velmora-agent --parallel "$parallel" >>"$log" 2>&1
}

loop_in() {
    local i
    for ((i = 1; i <= $2; i++)); do
        HOME=$1 "$VELMORA_BIN" install "s$i" velmora-agent >>"$log" 2>&1 || return 1
    done
}

# One server's by-hand install: the template mirrored by one rsync, then its install script
# run by one ssh, each a fresh connection. Arguments: name, port, base directory.
floor_install_one() {
    local dir=$3/services/velmora-agent
    rsync -a --delete -e "ssh -p $2" "$top/templates/velmora-agent/" \
        "$(id -un)@127.0.0.1:$dir/template/" &&
        ssh -p "$2" "$(id -un)@127.0.0.1" \
            "CONFIG_PATH='$dir/config/service.env' SERVER='$1' bash '$dir/template/install.sh'"
}

floor_status_one() {
    local dir=$3/services/velmora-agent
    ssh -p "$2" "$(id -un)@127.0.0.1" "CONFIG_PATH='$dir/config/service.env' bash '$dir/template/status.sh'"
}
export -f floor_install_one floor_status_one
export top

floor() {
    head -n "$2" "$work/servers" |
        xargs -P "$parallel" -n 3 bash -c "floor_$1_one \"\$@\" >/dev/null" _
}

# Prints the user + system CPU seconds of this side's processes for the command given.
cpu_of() {
    /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1 </dev/null || true
    awk '{ t = $1 + $2 } END { printf "%.3f", t }' "$work/cpu"
}

echo "Setting up $largest servers..."
names=()
for ((i = 1; i <= largest; i++)); do names+=("s$i"); done
fleet_start "${names[@]}"
for n in "${sizes[@]}"; do new_home "$work/size-$n" "$n"; done
for ((i = 1; i <= largest; i++)); do
    echo "s$i $(fleet_port "s$i") $(fleet_base "s$i")"
done >"$work/servers"
fanout_in "$work/size-$largest" install >/dev/null 2>&1 ||
    { echo "Error: the first install @all failed" >&2; exit 1; }

echo "velmora over many servers against a parallel floor (xargs -P $parallel of one rsync + one"
echo "ssh per server, no reuse) and a loop of single-server installs (median of $repeat runs;"
echo "$(nproc) CPUs; --parallel $parallel; the ssh of every side is the test fleet's)"
printf '\n%8s %12s %10s %10s %10s %10s %12s %10s %10s\n' servers "install (s)" "floor (s)" \
    "÷ floor" "loop (s)" "loop ÷" "status (s)" "floor (s)" "÷ floor"
for n in "${sizes[@]}"; do
    install=$(median_ns fanout_in "$work/size-$n" install)
    install_floor=$(median_ns floor install "$n")
    status=$(median_ns fanout_in "$work/size-$n" status)
    status_floor=$(median_ns floor status "$n")
    if ((n <= loop_max)); then
        loop=$(repeat=1 median_ns loop_in "$work/size-$n" "$n")
        loop_text=$(seconds "$loop")
        loop_ratio=$(ratio "$loop" "$install")
    else
        loop_text=- loop_ratio=-
    fi
    printf '%8s %12s %10s %10s %10s %10s %12s %10s %10s\n' "$n" "$(seconds "$install")" \
        "$(seconds "$install_floor")" "$(ratio "$install" "$install_floor")" "$loop_text" \
        "$loop_ratio" "$(seconds "$status")" "$(seconds "$status_floor")" \
        "$(ratio "$status" "$status_floor")"
done

echo
echo "Client CPU per server (user + system of this side's processes, seconds):"
single=$(cpu_of env HOME="$work/size-$largest" "$VELMORA_BIN" install s1 velmora-agent)
many=$(cpu_of env HOME="$work/size-$largest" "$VELMORA_BIN" install @all velmora-agent \
    --parallel "$parallel")
per=$(awk -v a="$many" -v n="$largest" 'BEGIN { printf "%.4f", a / n }')
floor_cpu=$(cpu_of bash -c "$(declare -f floor floor_install_one); work='$work' parallel=$parallel top='$top'; floor install $largest")
floor_per=$(awk -v a="$floor_cpu" -v n="$largest" 'BEGIN { printf "%.4f", a / n }')
printf '  single-server install: %s\n  install @all over %s: %s in all, %s per server (%s of the single)\n' \
    "$single" "$largest" "$many" "$per" "$(ratio "$per" "$single")"
printf '  the floor over %s: %s in all, %s per server\n' "$largest" "$floor_cpu" "$floor_per"
