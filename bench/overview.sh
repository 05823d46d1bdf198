#!/usr/bin/env bash
# Measures how `velmora list` scales with the fleet: over 1, 8, 32, 64, 128 and 256 local
# servers (one private sshd each, the built-in agent and two services on each), the time of
# one `list` as a ratio to `list` of one server and to a plain parallel `ssh true` to the
# same servers (every connection at once, no reuse: the floor of any overview), all measured
# in the same run. Rounds: the test fleet's key exchange (curve25519-sha256) and OpenSSH's
# default, each on all cores and under `taskset -c 0,1` (velmora and its ssh on two CPUs;
# the servers keep the machine); and a warm round: `list` with masters kept between runs
# (ssh.persist.seconds) beside the same `list` cold, curve25519-sha256 on all cores.
#
# Usage: bench/overview.sh [BUILD_DIR]   (default: the build directory beside this script's
#        directory). BENCH_REPEAT=N sets the runs per figure (default 3, the median is shown);
#        BENCH_SIZES="1 8 32" sets the fleet sizes; BENCH_ROUNDS="curve-all curve-2 default-all
#        default-2 warm" picks the rounds.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMORA_BIN="$build/velmora"
[ -x "$VELMORA_BIN" ] || { echo "Error: no velmora binary at $VELMORA_BIN (build first)" >&2; exit 1; }
repeat=${BENCH_REPEAT:-3}
read -r -a sizes <<<"${BENCH_SIZES:-1 8 32 64 128 256}"
read -r -a rounds <<<"${BENCH_ROUNDS:-curve-all curve-2 default-all default-2 warm}"
largest=0
for n in "${sizes[@]}"; do ((n > largest)) && largest=$n; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-overview.XXXXXX")
export FLEET_ROOT="$work"
# Kept masters live under here, so that the bench can end exactly the ones it started.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export VELMORA_SYSTEM_TEMPLATES="$top/templates"
export USER=${USER:-$(id -un)}
# shellcheck source=../tests/fleet/fleet.bash disable=SC1091
source "$top/tests/fleet/fleet.bash"
# shellcheck source=bench/timing.bash
source "$top/bench/timing.bash"
# The masters the warm round kept are ended by the fleet's end_kept_masters.
cleanup() {
    end_kept_masters
    fleet_stop
    rm -rf "$work"
}
trap cleanup EXIT

# Makes a user configuration in HOME=$1 with one config directory holding servers s1..s$2.
new_home() {
    local i
    mkdir -p "$1/cfg"
    HOME=$1 "$VELMORA_BIN" init "$1/cfg" >/dev/null
    for ((i = 1; i <= $2; i++)); do write_server "$1/cfg" "s$i"; done
}

write_server() {
    mkdir -p "$1/servers/$2/velmora-agent"
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nSSH_PORT=%s\n\nVELMORA_DIR=%s\n' \
        "$(id -un)" "$(fleet_port "$2")" "$(fleet_base "$2")" >"$1/servers/$2/server.env"
    echo 'TEMPLATE=velmora-agent' >"$1/servers/$2/velmora-agent/service.env"
}

# Installs the agent and two services on s1 with velmora, then gives every other server the
# same installed tree (the servers are local, so it can be copied directly).
install_fleet() {
    local home="$work/install" i svc
    new_home "$home" 1
    mkdir -p "$home/cfg/templates/bench-svc/example"
    echo 'true' >"$home/cfg/templates/bench-svc/install.sh"
    echo 'exit 0' >"$home/cfg/templates/bench-svc/status.sh"
    # shellcheck disable=SC2016 # expanded by the service's own shell
    echo 'echo "$PORT"' >"$home/cfg/templates/bench-svc/_ports.sh"
    echo 'TEMPLATE=bench-svc' >"$home/cfg/templates/bench-svc/example/service.env"
    for svc in web db; do
        mkdir -p "$home/cfg/servers/s1/$svc"
        printf 'TEMPLATE=bench-svc\nPORT=%s\n' "$((RANDOM % 1000 + 8000))" \
            >"$home/cfg/servers/s1/$svc/service.env"
    done
    HOME=$home "$VELMORA_BIN" install s1 >/dev/null 2>&1 || { echo "Error: install s1 failed" >&2; exit 1; }
    for ((i = 2; i <= largest; i++)); do
        rm -rf "$(fleet_base "s$i")"
        cp -r "$(fleet_base s1)" "$(fleet_base "s$i")"
    done
}

list_in() {
    HOME=$1 $cpus "$VELMORA_BIN" list
}

# Every connection at once, each a fresh one: ssh true to servers s1..s$1.
parallel_ssh_true() {
    local i user
    user=$(id -un)
    for ((i = 1; i <= $1; i++)); do
        $cpus ssh -p "$(fleet_port "s$i")" "$user@127.0.0.1" true </dev/null &
    done
    wait
}

run_round() {
    local n list one floor
    printf '\n%s\n' "$1"
    printf '%8s %10s %12s %14s %10s %12s\n' servers "list (s)" "list of 1" "ssh true (s)" \
        "÷ list 1" "÷ ssh true"
    for n in "${sizes[@]}"; do
        one=$(median_ns list_in "$work/size-1")
        list=$(median_ns list_in "$work/size-$n")
        floor=$(median_ns parallel_ssh_true "$n")
        printf '%8s %10s %12s %14s %10s %12s\n' "$n" "$(seconds "$list")" "$(seconds "$one")" \
            "$(seconds "$floor")" "$(ratio "$list" "$one")" "$(ratio "$list" "$floor")"
    done
}

# The same list with masters kept between runs, once they are up, beside it cold.
run_warm_round() {
    local n home cold warm
    printf '\n%s\n' "$1"
    printf '%8s %10s %10s %12s\n' servers "cold (s)" "warm (s)" "warm÷cold"
    for n in "${sizes[@]}"; do
        home=$work/warm-$n
        if [ ! -d "$home" ]; then
            new_home "$home" "$n"
            printf 'ssh.persist.seconds=600\n' >>"$home/.config/velmora/velmora.env"
        fi
        list_in "$home" >/dev/null 2>&1
        cold=$(median_ns list_in "$work/size-$n")
        warm=$(median_ns list_in "$home")
        printf '%8s %10s %10s %12s\n' "$n" "$(seconds "$cold")" "$(seconds "$warm")" \
            "$(ratio "$warm" "$cold")"
    done
}

echo "Setting up $largest servers..."
names=()
for ((i = 1; i <= largest; i++)); do names+=("s$i"); done
fleet_start "${names[@]}"
install_fleet
for n in 1 "${sizes[@]}"; do
    [ -d "$work/size-$n" ] || new_home "$work/size-$n" "$n"
done

# Every server must answer with its three services before anything is timed.
cpus=""
rows=$(list_in "$work/size-$largest" | grep -c '127\.0\.0\.1.*+.*+.*+' || true)
if [ "$rows" -ne "$largest" ]; then
    echo "Error: only $rows of $largest servers report three healthy services" >&2
    exit 1
fi

echo "velmora list against list of one server and a plain parallel ssh true to the same servers"
echo "(median of $repeat runs; $(nproc) CPUs; the ssh of both sides is the test fleet's)"
kex_line=$(grep '^ *KexAlgorithms' "$FLEET_DIR/ssh_config" || true)
for round in "${rounds[@]}"; do
    case $round in
    curve-* | warm) grep -q '^ *KexAlgorithms' "$FLEET_DIR/ssh_config" ||
        sed -i "1a\\$kex_line" "$FLEET_DIR/ssh_config" ;;
    default-*) sed -i '/^ *KexAlgorithms/d' "$FLEET_DIR/ssh_config" ;;
    esac
    case $round in
    *-2) cpus="taskset -c 0,1" label="taskset -c 0,1" ;;
    *) cpus="" label="all cores" ;;
    esac
    case $round in
    curve-*) run_round "Key exchange curve25519-sha256, $label:" ;;
    default-*) run_round "OpenSSH's default key exchange, $label:" ;;
    warm) run_warm_round "Masters kept between runs (ssh.persist.seconds), curve25519-sha256, $label:" ;;
    esac
done
