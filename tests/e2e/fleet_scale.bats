#!/usr/bin/env bats
# The overview at fleet scale: 256 real servers listed completely and correctly, also when
# the open-file limit leaves room for only a few probes at once, and 500 servers whose ports
# refuse connections listed as 500 blank rows with nothing on stderr but their reasons.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

COUNT=256

setup_file() {
    local i names=()
    for ((i = 1; i <= COUNT; i++)); do names+=("s$i"); done
    fleet_start "${names[@]}"
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    init_config
}

teardown() {
    velmora_teardown
}

# write_agent_servers NAME:PORT:BASE...: each server NAME's local directory, for PORT and the
# base directory BASE, with the agent as its service, without a velmora run per server
# (hundreds of create-server runs would be most of the suite's time; the overview reads only
# server.env). Written with the shell's own printf and one mkdir for all of them: hundreds of
# processes per server would be most of it too.
write_agent_servers() {
    local entry name port base me dirs=()
    me=$(id -un)
    for entry in "$@"; do dirs+=("$CFG/servers/${entry%%:*}/velmora-agent"); done
    mkdir -p "${dirs[@]}"
    for entry in "$@"; do
        IFS=: read -r name port base <<<"$entry"
        printf '%s\n' SSH_HOST=127.0.0.1 "SSH_USER=$me" "SSH_PORT=$port" "" "VELMORA_DIR=$base" \
            >"$CFG/servers/$name/server.env"
        printf 'TEMPLATE=velmora-agent\n' >"$CFG/servers/$name/velmora-agent/service.env"
    done
}

# Installs the agent and a service "web" reporting port 10000+N on s1 through velmora, then
# gives every other server the same installed tree with its own port. The servers are local,
# so their base directories can be copied directly.
install_fleet() {
    local i output servers=() bases=() ports=()
    mkdir -p "$CFG/templates/probe/example"
    echo 'true' >"$CFG/templates/probe/install.sh"
    echo 'exit 0' >"$CFG/templates/probe/status.sh"
    # shellcheck disable=SC2016
    echo 'echo "$PORTS"' >"$CFG/templates/probe/_ports.sh"
    echo 'TEMPLATE=probe' >"$CFG/templates/probe/example/service.env"
    mapfile -t bases < <(for ((i = 1; i <= COUNT; i++)); do fleet_base "s$i"; done)
    mapfile -t ports < <(for ((i = 1; i <= COUNT; i++)); do fleet_port "s$i"; done)
    for ((i = 1; i <= COUNT; i++)); do servers+=("s$i:${ports[i - 1]}:${bases[i - 1]}"); done
    rm -rf "${bases[@]}"
    write_agent_servers "${servers[@]}"
    mkdir -p "$CFG/servers/s1/web"
    printf 'TEMPLATE=probe\nPORTS=10001\n' >"$CFG/servers/s1/web/service.env"
    output=$("$VELMORA_BIN" install s1 2>&1) || { echo "install s1 failed: $output" >&2; return 1; }
    for ((i = 2; i <= COUNT; i++)); do
        cp -r "${bases[0]}" "${bases[i - 1]}"
        printf 'TEMPLATE=probe\nPORTS=%s\n' $((10000 + i)) \
            >"${bases[i - 1]}/services/web/config/service.env"
    done
}

# The overview's data rows without colours, sorted by name.
sorted_rows() {
    sed 's/\x1b\[[0-9;]*m//g' <<<"$1" | sed -n '7,$p' | grep '^| ' | LC_ALL=C sort
}

# The rows the overview must show for servers s1..sCOUNT, in the same order and layout.
expected_rows() {
    local i
    for ((i = 1; i <= COUNT; i++)); do
        printf '| %-4s | 127.0.0.1 | + +    | %s |\n' "s$i" $((10000 + i))
    done | LC_ALL=C sort
}

@test "list shows all 256 servers, each with its own services and port" {
    install_fleet
    vel list
    expect_equal "$status|$err" "0|"
    expect_equal "$(sorted_rows "$out")" "$(expected_rows)"
}

@test "list completes 256 servers when the open-file limit leaves room for a few probes only" {
    install_fleet
    # A hard limit of 128 descriptors: one probe per server at once could not open its pipes.
    capture bash -c 'ulimit -n 128 && exec "$0" list' "$VELMORA_BIN"
    expect_equal "$status|$err" "0|"
    expect_equal "$(sorted_rows "$out")" "$(expected_rows)"
    # A low soft limit under a high hard one is raised as far as the probes need.
    capture bash -c 'ulimit -S -n 100 && exec "$0" list' "$VELMORA_BIN"
    expect_equal "$status|$err" "0|"
    expect_equal "$(sorted_rows "$out")" "$(expected_rows)"
}

@test "list over 500 servers whose ports refuse connections ends with 500 blank rows" {
    local i ports=() servers=() row rows
    for ((i = 0; i < 5; i++)); do ports+=("$(free_port)"); done
    for ((i = 1; i <= 500; i++)); do servers+=("d$i:${ports[i % 5]}:/nonexistent/d$i"); done
    write_agent_servers "${servers[@]}"
    vel list
    expect_equal "$status" 0
    # Nothing but the reason of each blank row: no error of the program's own.
    expect_equal "$(LC_ALL=C sort <<<"$err")" "$(for ((i = 1; i <= 500; i++)); do
        echo "Warning: d$i: connection refused"
    done | LC_ALL=C sort)"
    rows=$(sorted_rows "$out")
    expect_equal "$(wc -l <<<"$rows")" 500
    expect_equal "$(grep -c '^| d[0-9]* *| 127\.0\.0\.1 | *| *|$' <<<"$rows")" 500
    expect_equal "$(cut -d' ' -f2 <<<"$rows" | sort -u | wc -l)" 500
}
