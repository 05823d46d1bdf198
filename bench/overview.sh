#!/usr/bin/env bash
# Measures how `velmora list` scales with the fleet: with 1, 8 and 32 local servers (one
# private sshd each, three services each, the built-in agent reporting), it sets the time of
# one `list` beside the slowest single server's probe and beside the same probes run one after
# another, all measured in this run.
#
# A single server's probe is timed as `velmora list` with a configuration holding only that
# server (one agent run over one ssh connection, plus the program's start), so both sides pay
# the same start-up. The sequential figure runs those single-server lists back to back.
#
# Rounds: with the key exchange the test fleet uses (curve25519-sha256); the same with every
# probe waiting half a second on its server (so the probes' own CPU cost, which all servers
# share on this one machine, stops dominating and the overlap shows); and with OpenSSH's
# default key exchange, which costs more CPU per connection.
#
# Usage: bench/overview.sh [BUILD_DIR]   (default: the build directory beside this script's
#        directory); BENCH_REPEAT=N sets the runs per figure (default 3, the median is shown);
#        BENCH_SIZES="1 8 32" sets the fleet sizes.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMORA_BIN="$build/velmora"
[ -x "$VELMORA_BIN" ] || { echo "Error: no velmora binary at $VELMORA_BIN (build first)" >&2; exit 1; }
repeat=${BENCH_REPEAT:-3}
read -r -a sizes <<<"${BENCH_SIZES:-1 8 32}"
largest=0
for n in "${sizes[@]}"; do ((n > largest)) && largest=$n; done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-overview.XXXXXX")
export FLEET_ROOT="$work"
export VELMORA_SYSTEM_TEMPLATES="$top/templates"
export USER=${USER:-$(id -un)}
# shellcheck source=../tests/fleet/fleet.bash disable=SC1091
source "$top/tests/fleet/fleet.bash"
cleanup() {
    fleet_stop
    rm -rf "$work"
}
trap cleanup EXIT

# Makes a user configuration in HOME=$1 with one config directory.
new_home() {
    mkdir -p "$1/cfg"
    HOME=$1 "$VELMORA_BIN" init "$1/cfg" >/dev/null
}

# Adds the fleet servers named after $1 to the configuration in HOME=$1.
add_servers() {
    local home=$1 name
    shift
    for name in "$@"; do HOME=$home fleet_add_server "$name"; done
}

# A service template with a status and a port, so each agent run does a server's real work.
write_bench_template() {
    mkdir -p "$1/example"
    echo 'true' >"$1/install.sh"
    # shellcheck disable=SC2016 # expanded by the service's own shell
    echo 'read -r wait <"$WAIT_FILE" 2>/dev/null && sleep "$wait"; exit 0' >"$1/status.sh"
    # shellcheck disable=SC2016 # expanded by the service's own shell
    echo 'echo "$PORT"' >"$1/_ports.sh"
    echo 'TEMPLATE=bench-svc' >"$1/example/service.env"
}

now_ns() {
    date +%s%N
}

# Prints the median, in nanoseconds, of $repeat runs of the command given.
median_ns() {
    local -a times=()
    local i start
    for ((i = 0; i < repeat; i++)); do
        start=$(now_ns)
        "$@" >/dev/null 2>&1
        times+=($(($(now_ns) - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((repeat + 1) / 2))p"
}

list_in() {
    HOME=$1 "$VELMORA_BIN" list
}

# Runs the single-server lists of servers 1..$1 one after another.
sequential_lists() {
    local i
    for ((i = 1; i <= $1; i++)); do list_in "$work/single-$i"; done
}

seconds() {
    awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

echo "Setting up $largest servers..."
names=()
for ((i = 1; i <= largest; i++)); do names+=("s$i"); done
fleet_start "${names[@]}"

new_home "$work/all"
write_bench_template "$work/all/cfg/templates/bench-svc"
add_servers "$work/all" "${names[@]}"
for name in "${names[@]}"; do
    for svc in web db; do
        HOME="$work/all" "$VELMORA_BIN" create-service "$name" bench-svc "$svc" >/dev/null
        echo "PORT=$((RANDOM % 1000 + 8000))" >>"$work/all/cfg/servers/$name/$svc/service.env"
    done
    echo "WAIT_FILE=$work/wait" >>"$work/all/cfg/servers/$name/web/service.env"
done
install_one() {
    HOME="$work/all" "$VELMORA_BIN" install "$1" >/dev/null 2>&1 || echo "install $1 failed" >&2
}
for ((i = 0; i < largest; i += 8)); do
    for name in "${names[@]:i:8}"; do install_one "$name" & done
    wait
done

for n in "${sizes[@]}"; do
    new_home "$work/size-$n"
    add_servers "$work/size-$n" "${names[@]:0:n}"
done
for ((i = 1; i <= largest; i++)); do
    new_home "$work/single-$i"
    add_servers "$work/single-$i" "s$i"
done

# Checks that every server answers with its three services before anything is timed.
rows=$(list_in "$work/size-$largest" | grep -c '127\.0\.0\.1.*+.*+.*+' || true)
if [ "$rows" -ne "$largest" ]; then
    echo "Error: only $rows of $largest servers report three healthy services" >&2
    exit 1
fi

run_round() {
    local n slowest single list seq
    printf '\n%s\n' "$1"
    printf '%8s %10s %16s %8s %15s %9s\n' servers "list (s)" "slowest one (s)" ratio \
        "sequential (s)" speedup
    for n in "${sizes[@]}"; do
        slowest=0
        for ((i = 1; i <= n; i++)); do
            single=$(median_ns list_in "$work/single-$i")
            ((single > slowest)) && slowest=$single
        done
        list=$(median_ns list_in "$work/size-$n")
        seq=$(median_ns sequential_lists "$n")
        printf '%8s %10s %16s %8s %15s %9s\n' "$n" "$(seconds "$list")" "$(seconds "$slowest")" \
            "$(ratio "$list" "$slowest")" "$(seconds "$seq")" "$(ratio "$seq" "$list")"
    done
}

echo "velmora list against the slowest single probe and a sequential loop of the same probes"
echo "(median of $repeat runs; ratio = list / slowest one, speedup = sequential / list; $(nproc) CPUs)"
run_round "Key exchange curve25519-sha256 (the test fleet's setting):"
echo 0.5 >"$work/wait"
saved_repeat=$repeat
repeat=1
run_round "The same, each probe waiting 0.5 s on its server (one run per figure):"
repeat=$saved_repeat
rm -f "$work/wait"
if grep -q '^ *KexAlgorithms' "$FLEET_DIR/ssh_config"; then
    sed -i '/^ *KexAlgorithms/d' "$FLEET_DIR/ssh_config"
    run_round "OpenSSH's default key exchange:"
fi
