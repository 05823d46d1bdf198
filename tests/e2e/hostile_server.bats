#!/usr/bin/env bats
# What a hostile server's bytes can do to the operator's terminal and to scripts, against real
# servers: an agent whose standard error holds terminal controls, service names with controls
# in them, and server records that once broke the JSON documents.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start s1 s2
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    rm -rf "$(fleet_base s1)" "$(fleet_base s2)"
    init_config
    # Masters, kept between runs or not, live in the test's own runtime directory.
    export XDG_RUNTIME_DIR="$TEST_ROOT/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    # What the hostile agent writes to its standard error before it exits 255, ssh's own
    # status for a server it could not reach: a new window title, a line up, the line erased,
    # a return to its start with another server's reason, and everything after made hidden.
    HOSTILE=$'\e]0;owned\a\e[1A\e[2Kok\rWarning: s1: host key not trusted\e[8m'
    SHOWN='^[]0;owned^G^[[1A^[[2Kok^MWarning: s1: host key not trusted^[[8m'
}

teardown() {
    end_kept_masters
    velmora_teardown
}

# Sets the connection mode MODE for the runs that follow: "default", "no-reuse"
# (VELMORA_SSH_REUSE=0) or "persist" (masters kept between runs).
connection_mode() {
    unset VELMORA_SSH_REUSE
    sed -i '/^ssh.persist.seconds=/d' "$HOME/.config/velmora/velmora.env"
    case $1 in
    no-reuse) export VELMORA_SSH_REUSE=0 ;;
    persist) printf 'ssh.persist.seconds=60\n' >>"$HOME/.config/velmora/velmora.env" ;;
    esac
}

# Installs the built-in agent on fleet server NAME, then replaces its report script on the
# server with standard input.
hostile_agent() {
    local output
    fleet_add_server "$1"
    output=$("$VELMORA_BIN" install "$1" velmora-agent 2>&1 </dev/null) || {
        printf 'install %s failed:\n%s\n' "$1" "$output" >&2
        return 1
    }
    cat >"$(fleet_base "$1")/services/velmora-agent/template/_allservicesstatus.sh"
}

# Fails when TEXT holds a control byte other than the line feed (colour sequences removed
# first when a second argument is given).
expect_no_controls() {
    local text=$1
    [ "$#" -lt 2 ] || text=$(plain "$text")
    if [[ $text == *[$'\x01'-$'\x09\x0b'-$'\x1f\x7f']* ]]; then
        printf 'control bytes in: [%s]\n' "$(cat -v <<<"$text")" >&2
        return 1
    fi
}

@test "ssh's and the agent's standard error reach a reason line with its controls shown" {
    printf "printf '%%s' '%s' >&2\nexit 255\n" "$HOSTILE" | hostile_agent s2
    local mode connection
    for connection in default no-reuse persist; do
        connection_mode "$connection"
        for mode in "" 1; do
            NO_COLOR=$mode vel list
            expect_equal "$connection|$status|$err" "$connection|0|Warning: s2: ssh failed: $SHOWN"
            NO_COLOR=$mode vel server s2
            expect_equal "$connection|$status|$err" "$connection|0|Warning: s2: ssh failed: $SHOWN"
            expect_no_controls "$out" plain
        done
    done
    connection_mode default
    NO_COLOR=1 vel server s2
    expect_no_controls "$out"
    vel list --json
    expect_equal "$status|$err" "0|"
    expect_equal "$(jq -r '.servers[0].reason' <<<"$out")" "ssh failed: $SHOWN"
}

@test "service names from the agent are shown with their controls in server NAME's table" {
    hostile_agent s1 <<'EOF'
printf '%s\n' $'red\e[31m\e]0;t\a\rx_HEALTH=healthy' $'red\e[31m\e]0;t\a\rx_PORTS=80' \
    $'tab\there\x7f_HEALTH=unhealthy' $'c1\xc2\x9b2J_HEALTH=healthy'
EOF
    local mode connection
    for connection in default no-reuse persist; do
        connection_mode "$connection"
        for mode in "" 1; do
            NO_COLOR=$mode vel server s1
            expect_equal "$connection|$status|$err" "$connection|0|"
            expect_contains "$(plain "$out")" "| red^[[31m^[]0;t^G^Mx | 80    |"
        done
    done
    connection_mode default
    for mode in "" 1; do
        NO_COLOR=$mode vel server s1
        expect_equal "$status|$err" "0|"
        expect_contains "$(plain "$out")" "| red^[[31m^[]0;t^G^Mx | 80    |"
        expect_contains "$(plain "$out")" "| tab^Ihere^?          |       |"
        expect_contains "$(plain "$out")" "| c1M-^[2J             |       |"
        expect_no_controls "$out" plain
        [[ $(plain "$out") != *$'\xc2\x9b'* ]]
    done
    NO_COLOR=1 vel server s1
    expect_no_controls "$out"
    # Scripts get the names as they are, escaped by JSON.
    vel server s1 --json
    expect_equal "$status|$err" "0|"
    expect_equal "$(jq -r '.services[].name' <<<"$out" | cat -v)" "$(printf '%s\n' 'c1M-BM-^[2J' \
        'red^[[31m^[]0;t^G^Mx' 'tab	here^?')"
}

# Prints what jq and Python's own parser make of TEXT, failing when either refuses it; Python
# takes exactly one document, so nothing may stand before or after it.
parsed() {
    python3 -m json.tool <<<"$1" >/dev/null || { printf 'python refuses: [%s]\n' "$1" >&2; return 1; }
    jq -c . <<<"$1" || { printf 'jq refuses: [%s]\n' "$1" >&2; return 1; }
}

# Points server NAME's server.env at PORT.
set_port() {
    sed -i "s/^SSH_PORT=.*/SSH_PORT=$2/" "$CFG/servers/$1/server.env"
}

@test "every JSON document parses whatever the servers answer and their records hold" {
    printf '%s\n' "printf 'q\"uo\\\\\\\\te_HEALTH=healthy\\n'" \
        "printf 'nul\\000byte_HEALTH=unhealthy\\nbad\\377\\376utf_HEALTH=healthy\\n'" \
        "printf 'esc\\033[2J_HEALTH=healthy\\nesc\\033[2J_PORTS=0443,x\\n'" | hostile_agent s1
    printf "printf '\\\\377\\\\376%s' >&2\nexit 255\n" "$HOSTILE" | hostile_agent s2
    # A zero-padded port, which ssh takes as it is; a dead server's one too.
    set_port s1 "000$(fleet_port s1)"
    fleet_add_dead_server dead
    local dead_port
    dead_port=$(sed -n 's/^SSH_PORT=//p' "$CFG/servers/dead/server.env")
    set_port dead "0$dead_port"
    # A server.env that lacks a key names the keys it has.
    write_server "$CFG" partial SSH_HOST=127.0.0.1 SSH_USER=u SSH_PORT=22

    local connection doc
    for connection in no-reuse persist default; do
        connection_mode "$connection"
        vel list --json
        expect_equal "$connection|$status" "$connection|0"
        parsed "$out" >/dev/null
    done
    doc=$(parsed "$out")
    expect_equal "$(jq -c '[.servers[] | [.name, .port]] | sort' <<<"$doc")" \
        "[[\"dead\",$dead_port],[\"s1\",$(fleet_port s1)],[\"s2\",$(fleet_port s2)]]"
    expect_equal "$(jq -c '[.servers[] | select(.name == "s1") | .services[] | [.name, .health, .ports]]' <<<"$doc")" \
        '[["bad'$'\xef\xbf\xbd\xef\xbf\xbd''utf","healthy",[]],["esc\u001b[2J","healthy",[443,0]],["nul\u0000byte","unhealthy",[]],["q\"uo\\\\te","healthy",[]]]'
    expect_equal "$(jq -r '.servers[] | select(.name == "s2") | .reason' <<<"$doc")" \
        "ssh failed: "$'\xef\xbf\xbd\xef\xbf\xbd'"$SHOWN"
    expect_equal "$(jq -r '.servers[] | select(.name == "dead") | .reason' <<<"$doc")" \
        "connection refused"
    expect_contains "$err" "Variables identified in the file:
    SSH_HOST
    SSH_PORT
    SSH_USER
Failed to parse server environment file: Missing required variable: VELMORA_DIR"
    expect_contains "$err" "Error: Invalid integer string: [x]"

    vel server s1 --json
    expect_equal "$status" 0
    doc=$(parsed "$out")
    expect_equal "$(jq -c '[.port, .reachable, (.services | length)]' <<<"$doc")" \
        "[$(fleet_port s1),true,4]"
    vel server dead --json
    expect_equal "$status" 0
    expect_equal "$(parsed "$out" | jq -c '[.port, .reason]')" "[$dead_port,\"connection refused\"]"
    vel server s2 --json
    expect_equal "$status" 0
    parsed "$out" >/dev/null
    vel server partial --json
    expect_equal "$status|$out" "1|"
    expect_equal "$err" "Variables identified in the file:
    SSH_HOST
    SSH_PORT
    SSH_USER
Failed to parse server environment file: Missing required variable: VELMORA_DIR
Error: Invalid server environment file: partial"
}

@test "without --json a server.env that lacks a key still names its keys on standard output" {
    write_server "$CFG" partial SSH_HOST=127.0.0.1 SSH_USER=u SSH_PORT=22
    vel server partial
    expect_equal "$status|$out" "1|$(config_line)
Variables identified in the file:
    SSH_HOST
    SSH_PORT
    SSH_USER"
    expect_equal "$err" "Failed to parse server environment file: Missing required variable: VELMORA_DIR
Error: Invalid server environment file: partial"
    vel list
    expect_equal "$status" 0
    expect_contains "$out" "$(config_line)
Variables identified in the file:
    SSH_HOST
    SSH_PORT
    SSH_USER
"
}
