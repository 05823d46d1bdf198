#!/usr/bin/env bats
# The fleet overview against real servers: `list` probes every server's agent at once and
# prints one row per server; `server NAME` shows one server's connection, configuration and
# services. The agent is the built-in velmora-agent; the services use the test's own templates.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start alpha beta gamma locked
    fleet_revoke_key locked
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    local name
    for name in alpha beta gamma; do rm -rf "$(fleet_base "$name")"; done
    E=$'\e'
    CFG="$TEST_ROOT/cfg"
    mkdir -p "$CFG"
    "$VELMORA_BIN" init "$CFG" >/dev/null
    write_probe_template "$CFG/templates/probe"
    write_plain_template "$CFG/templates/plain"
    write_server_meeting_template "$CFG/templates/meeting"
    MARKS="$TEST_ROOT/marks"
    mkdir -p "$MARKS"
}

teardown() {
    velmora_teardown
}

# --- fixture --------------------------------------------------------------------------------

# Health from STATUS_EXIT, ports from PORTS (the agent's _ports.sh convention).
write_probe_template() {
    put "$1/install.sh" <<<'true'
    put "$1/uninstall.sh" <<<'true'
    put "$1/status.sh" <<<'exit "${STATUS_EXIT:-0}"'
    put "$1/_ports.sh" <<<'echo "$PORTS"'
    put "$1/_default.env" <<<'STATUS_EXIT=0'
    put "$1/example/service.env" <<<'TEMPLATE=probe'
}

# No status.sh and no _ports.sh: health and ports unknown.
write_plain_template() {
    put "$1/install.sh" <<<'true'
    put "$1/_default.env" <<<'KIND=plain'
    put "$1/example/service.env" <<<'TEMPLATE=plain'
}

# A status.sh that, once $MARKS/armed exists, records its arrival and waits (at most 10 s)
# until the probes of all $EXPECT servers have arrived, so it can only go on when the overview
# runs every probe at the same time. On the server with SLOW=yes it then also waits until the
# others have finished and holds HOLD seconds more. Each records when it finished.
write_server_meeting_template() {
    put "$1/install.sh" <<<'true'
    put "$1/status.sh" <<'EOF'
[ -e "$MARKS/armed" ] || exit 0
count() { find "$MARKS" -name "$1.*" | wc -l; }
touch "$MARKS/arrived.$SERVER"
for _ in $(seq 1 100); do
    [ "$(count arrived)" -ge "$EXPECT" ] && break
    sleep 0.1
done
[ "$(count arrived)" -ge "$EXPECT" ] || echo "$SERVER met $(count arrived) of $EXPECT" >>"$MARKS/alone"
if [ "${SLOW:-}" = yes ]; then
    for _ in $(seq 1 100); do
        [ "$(count finished)" -ge $((EXPECT - 1)) ] && break
        sleep 0.1
    done
    [ "$(count finished)" -ge $((EXPECT - 1)) ] || echo "$SERVER saw no others finish" >>"$MARKS/alone"
    sleep "$HOLD"
fi
date +%s%N >"$MARKS/finished.$SERVER"
EOF
    put "$1/_default.env" <<<'HOLD=3'
    put "$1/example/service.env" <<<'TEMPLATE=meeting'
}

# Installs every service of SERVER (the agent included), failing with velmora's output.
install_all() {
    local output
    output=$("$VELMORA_BIN" install "$1" 2>&1 </dev/null) || {
        printf 'install %s failed:\n%s\n' "$1" "$output" >&2
        return 1
    }
}

# The overview's text without colours, its data rows sorted, for a comparison that does not
# depend on which probe finished first. Lines 1-6 are the config line, the title block, the
# header and its rule; the data rows follow, one rule between each two and one at the end.
sorted_overview() {
    local -a lines rows
    local i
    mapfile -t lines < <(plain "$1")
    printf '%s\n' "${lines[@]:0:6}"
    mapfile -t rows < <(printf '%s\n' "${lines[@]:6}" | grep '^| ' | LC_ALL=C sort)
    for ((i = 0; i < ${#rows[@]}; i++)); do
        [ "$i" -eq 0 ] || printf '%s\n' "${lines[5]}"
        printf '%s\n' "${rows[i]}"
    done
    printf '%s\n' "${lines[${#lines[@]} - 1]}"
}

# The data rows of the overview without colours, in the order printed.
overview_rows() {
    plain "$1" | sed -n '7,$p' | grep '^| '
}

# --- list -----------------------------------------------------------------------------------

# The text of `server NAME` without colours, with the fleet's port, base directory and user in
# its configuration table written PORT, BASE and USER, and runs of blanks and of dashes made
# one: that table is as wide as those values.
server_view() {
    local text
    text=$(plain "$1")
    text=${text//"| $2 "/"| PORT "}
    text=${text//"| $3 "/"| BASE "}
    text=${text//"| $(id -un) "/"| USER "}
    sed 's/  */ /g; s/--*/-/g' <<<"$text"
}

# The configuration table of SERVER as server_view shows it.
config_view() {
    cat <<EOF
+-+
| Server Configuration: $1 |
+-+
| Key | Value |
| SSH_HOST | 127.0.0.1 |
| SSH_PORT | PORT |
| SSH_USER | USER |
| VELMORA_DIR | BASE |
+-+-+
EOF
}

@test "list with no servers prints the header row only" {
    vel list
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$(plain "$out")" "$(config_line)
+---------------------------------+
|       All Velmora Servers       |
+---------------------------------+
| Name | Address | Health | Ports |
+------+---------+--------+-------+
+------+---------+--------+-------+"
}

@test "list draws each server's marks in service-name order and its ports once each, sorted" {
    fleet_add_server alpha
    add_service alpha web probe PORTS=443,80
    add_service alpha api probe STATUS_EXIT=1 'PORTS="443 8443"'
    add_service alpha zeta plain
    install_all alpha

    vel list
    expect_equal "$status" 0
    expect_equal "$err" ""
    local G="$E[90m" R="$E[0m" H="$E[1;36m" O="$E[38;5;142m"
    local cross="$E[1;31mx$O" tick="$E[1;32m+$O" grey="$E[38;5;250m+$O"
    local rule="+-------------------------------------------+"
    local joint="+-------+-----------+---------+-------------+"
    expect_equal "$out" "$(config_line)
$G$rule
|$E[1;37m            All Velmora Servers            $R$G|
$rule
|$H Name  $R$G|$H$H  Address  $R$G|$H$H Health  $R$G|$H$H    Ports    $R$G|
$joint
|$O alpha $R$G|$O 127.0.0.1 $R$G|$O $cross $tick $tick $grey $R$G|$O 80 443 8443 $R$G|
$joint$R"
}

@test "list gives every server a row: one without its agent and an unreachable one get empty cells" {
    fleet_add_server alpha
    add_service alpha web probe PORTS=8080
    install_all alpha
    fleet_add_server beta
    add_service beta web probe PORTS=9090
    fleet_add_dead_server dead

    vel list
    expect_equal "$status" 0
    # Each blank row's reason follows the table on standard error.
    expect_equal "$(sort <<<"$err")" "Warning: beta: agent not installed
Warning: dead: connection refused"
    expect_equal "$(sorted_overview "$out")" "$(config_line)
+------------------------------------+
|        All Velmora Servers         |
+------------------------------------+
| Name  |  Address  | Health | Ports |
+-------+-----------+--------+-------+
| alpha | 127.0.0.1 | + +    | 8080  |
+-------+-----------+--------+-------+
| beta  | 127.0.0.1 |        |       |
+-------+-----------+--------+-------+
| dead  | 127.0.0.1 |        |       |
+-------+-----------+--------+-------+"
}

@test "list runs the probes at once and adds each row when its probe ends: the slow server's row is last" {
    local name
    for name in alpha beta gamma; do
        fleet_add_server "$name"
        add_service "$name" meet meeting "MARKS=$MARKS" EXPECT=3
        # The agent must not cut a waiting probe short.
        echo "STATUS_TIMEOUT=60" >>"$CFG/servers/$name/velmora-agent/service.env"
    done
    printf 'SLOW=yes\n' >>"$CFG/servers/gamma/meet/service.env"
    for name in alpha beta gamma; do install_all "$name"; done
    touch "$MARKS/armed"

    vel list
    expect_equal "$status" 0
    expect_equal "$err" ""
    # Every probe met the other two while it ran, and the slow one saw both others finish.
    expect_equal "$(cat "$MARKS/alone" 2>/dev/null)" ""
    expect_equal "$(cd "$MARKS" && echo finished.*)" "finished.alpha finished.beta finished.gamma"
    [ "$(cat "$MARKS/finished.alpha")" -lt "$(cat "$MARKS/finished.gamma")" ]
    [ "$(cat "$MARKS/finished.beta")" -lt "$(cat "$MARKS/finished.gamma")" ]
    # The slow probe held its pipe open for seconds after the others had finished; their rows
    # were in the table by then, so no probe waited on another's pipe.
    expect_equal "$(overview_rows "$out" | cut -d' ' -f2 | tail -n 1)" "gamma"
    expect_equal "$(overview_rows "$out" | cut -d' ' -f2 | sort | tr '\n' ' ')" "alpha beta gamma "
}

# The server names of `list --json`'s document, in its (the registry's) order, one a line.
json_names() {
    "$VELMORA_BIN" list --json 2>/dev/null |
        python3 -c 'import json, sys; print("\n".join(s["name"] for s in json.load(sys.stdin)["servers"]))'
}

@test "list --plain prints one tab-separated line per server under a header, no box or colour, in registry order" {
    fleet_add_server alpha
    add_service alpha web probe PORTS=443,80
    add_service alpha api probe STATUS_EXIT=1 'PORTS="443 8443"'
    install_all alpha
    fleet_add_server beta
    fleet_add_dead_server dead

    vel list --plain
    expect_equal "$status" 0
    expect_equal "$(sort <<<"$err")" "Warning: beta: agent not installed
Warning: dead: connection refused"
    expect_not_contains "$out" "$E"
    tab=$'\t'
    expect_equal "$(sed -n 2p <<<"$out")" "NAME${tab}ADDRESS${tab}SERVICES"
    expect_equal "$(sed -n '3,$p' <<<"$out" | LC_ALL=C sort)" "alpha${tab}127.0.0.1${tab}api=unhealthy:443,8443${tab}velmora-agent=healthy:${tab}web=healthy:443,80
beta${tab}127.0.0.1
dead${tab}127.0.0.1"
    expect_equal "$(sed -n '3,$p' <<<"$out" | cut -f1)" "$(json_names)"
}

@test "list --sort prints the rows by name, and --progress counts the answers on standard error" {
    local name
    for name in gamma alpha beta; do fleet_add_server "$name"; done
    for name in gamma alpha beta; do install_all "$name"; done

    vel list --sort
    expect_equal "$status $err" "0 "
    expect_equal "$(overview_rows "$out" | cut -d' ' -f2 | tr '\n' ' ')" "alpha beta gamma "
    sorted=$out
    # Standard error is no terminal here: only the option shows the counter.
    vel list --sort --progress
    expect_equal "$status" 0
    expect_equal "$out" "$sorted"
    blank=$(printf '%*s' 18 '')
    expect_equal "$err" "$(printf '\rlist: %s/3 answered' 0 1 2 3)"$'\r'"$blank"$'\r'
}

@test "list counts the answers by itself when standard error is a terminal and more than 32 servers are asked" {
    local i
    for i in $(seq -w 1 33); do fleet_add_dead_server "d$i"; done
    # script(1) gives the program a terminal for both streams; with 32 servers, no counter.
    script -qec "'$VELMORA_BIN' list 2>&1" /dev/null >"$TEST_ROOT/tty33" </dev/null
    rm -r "$CFG/servers/d33"
    script -qec "'$VELMORA_BIN' list 2>&1" /dev/null >"$TEST_ROOT/tty32" </dev/null
    expect_contains "$(cat "$TEST_ROOT/tty33")" $'\rlist: 33/33 answered\r'"$(printf '%*s' 20 '')"$'\r'
    expect_not_contains "$(cat "$TEST_ROOT/tty32")" "answered"
    # Not a terminal: no counter.
    vel list
    expect_not_contains "$err" "answered"
}

# --- server NAME ----------------------------------------------------------------------------

@test "server NAME shows the server online, its configuration and its services with their ports" {
    fleet_add_server alpha
    add_service alpha web probe PORTS=443,80
    add_service alpha api probe STATUS_EXIT=1 PORTS=8443
    add_service alpha zeta plain
    install_all alpha

    vel server alpha
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$(server_view "$out" "$(fleet_port alpha)" "$(fleet_base alpha)")" "$(config_line)

Server Status:
-
connected
Status: Online


$(config_view alpha)
+-+
| Services: alpha |
+-+
| Status | Service | Ports |
+-+-+-+
| x | api | 8443 |
+-+-+-+
| + | velmora-agent | |
+-+-+-+
| + | web | 443 80 |
+-+-+-+
| + | zeta | |
+-+-+-+"
    # The marks are the table printer's: a red cross, green ticks and a grey tick for unknown.
    local O="$E[38;5;142m" L="$E[38;5;250m" R="$E[0m" G="$E[90m"
    expect_contains "$out" "|$O $E[1;31mx$O      $R$G|$O api "
    expect_contains "$out" "|$L $E[1;32m+$L      $R$G|$L velmora-agent "
    expect_contains "$out" "|$L $L+$L      $R$G|$L zeta "
}

@test "server NAME of an unreachable server says Offline and still shows both tables" {
    fleet_add_dead_server dead
    local cfgfile="$CFG/servers/dead/server.env" port base
    port=$(sed -n 's/^SSH_PORT=//p' "$cfgfile")
    base=$(sed -n 's/^VELMORA_DIR=//p' "$cfgfile")

    vel server dead
    expect_equal "$status" 0
    expect_equal "$err" "Warning: dead: connection refused"
    expect_equal "$(server_view "$out" "$port" "$base")" "$(config_line)

Server Status:
-
Status: Offline


$(config_view dead)
+-+
| Services: dead |
+-+
| Status | Service | Ports |
+-+-+-+
+-+-+-+"
}

@test "server NAME of a server whose agent is not installed shows no services" {
    fleet_add_server beta
    add_service beta web probe PORTS=80

    vel server beta
    expect_equal "$status" 0
    expect_equal "$err" "Warning: beta: agent not installed"
    expect_equal "$(server_view "$out" "$(fleet_port beta)" "$(fleet_base beta)")" "$(config_line)

Server Status:
-
connected
Status: Online


$(config_view beta)
+-+
| Services: beta |
+-+
| Status | Service | Ports |
+-+-+-+
+-+-+-+"
}

# --- reasons for blank rows -----------------------------------------------------------------

# Starts a listener on a free port that accepts connections and never speaks, writing a line
# to $TEST_ROOT/mute.accepts for each; sets MUTE_PORT.
start_mute_listener() {
    MUTE_PORT=$(free_port)
    python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
open(sys.argv[2], "w").write("ready")
held = []
while True:
    held.append(s.accept()[0])
    with open(sys.argv[3], "a") as accepts:
        accepts.write("accepted\n")
' "$MUTE_PORT" "$TEST_ROOT/mute.ready" "$TEST_ROOT/mute.accepts" &
    echo "$!" >"$TEST_ROOT/mute.pid"
    local _
    for _ in $(seq 1 50); do [ -s "$TEST_ROOT/mute.ready" ] && return 0; sleep 0.1; done
    return 1
}

# Points server NAME's server.env at PORT on 127.0.0.1.
point_at() {
    sed -i "s/^SSH_PORT=.*/SSH_PORT=$2/" "$CFG/servers/$1/server.env"
}

@test "list names why each blank row is blank, one warning per server after the table" {
    fleet_add_server alpha
    add_service alpha web probe PORTS=8080
    install_all alpha
    fleet_add_server beta
    fleet_add_server gamma
    install_all gamma
    # The agent's report script fails on gamma.
    printf 'echo broken >&2\nexit 3\n' >"$(fleet_base gamma)/services/velmora-agent/template/_allservicesstatus.sh"
    fleet_add_server locked
    fleet_add_dead_server dead
    start_mute_listener
    fleet_add_dead_server mute
    point_at mute "$MUTE_PORT"

    vel list
    stop_pid_file "$TEST_ROOT/mute.pid"
    expect_equal "$status" 0
    expect_equal "$(sort <<<"$err")" "Warning: beta: agent not installed
Warning: dead: connection refused
Warning: gamma: agent failed (exit status 3)
Warning: locked: login refused
Warning: mute: timed out"
    # Standard output is the table as before: one row per server, the failed ones blank.
    expect_equal "$(overview_rows "$out" | cut -d'|' -f2,4,5 | sort | tr -s ' ' | sed 's/^ //; s/ $//')" \
        "alpha | + + | 8080
beta | |
dead | |
gamma | |
locked | |
mute | |"
    # The warnings come after the whole table.
    capture bash -c '"$0" list 2>&1' "$VELMORA_BIN"
    expect_equal "$(plain "$out" | grep -n . | grep -m1 Warning | cut -d: -f1)" \
        "$(($(plain "$out" | grep -c .) - 4))"
}

@test "server NAME gives the same reason right under its status" {
    fleet_add_server locked
    vel server locked
    expect_equal "$status" 0
    expect_equal "$err" "Warning: locked: login refused"
    capture bash -c '"$0" server locked 2>&1' "$VELMORA_BIN"
    expect_contains "$(plain "$out")" "
Status: Offline
Warning: locked: login refused


"
}

# --- what the probe says, in its place --------------------------------------------------------

# The view of `server NAME` (server_view) for dead server NAME, whose port and base are its own.
dead_view() {
    local cfgfile="$CFG/servers/$2/server.env"
    server_view "$1" "$(sed -n 's/^SSH_PORT=//p' "$cfgfile")" "$(sed -n 's/^VELMORA_DIR=//p' "$cfgfile")"
}

# Runs `server NAME`, setting $out and $err as vel does and $both to the two streams as one.
server_both_ways() {
    capture bash -c '"$0" server "$1" 2>&1' "$VELMORA_BIN" "$1"
    both=$out
    vel server "$1"
}

# Prints `server NAME`'s view (as server_view makes it) for dead server NAME with LINES between
# its two tables, and the reason under its status when one is given as REASON.
dead_server_view() {
    _dead_server_view "$@" | sed 's/  */ /g; s/--*/-/g'
}

_dead_server_view() {
    local name=$1 lines=$2 reason=${3:-}
    printf '%s\n\nServer Status:\n-\nStatus: Offline\n' "$(config_line)"
    [ -z "$reason" ] || printf '%s\n' "$reason"
    printf '\n\n%s\n' "$(config_view "$name")"
    [ -z "$lines" ] || printf '%s\n' "$lines"
    printf '+-+\n| Services: %s |\n+-+\n| Status | Service | Ports |\n+-+-+-+\n+-+-+-+' "$name"
}

@test "server NAME prints the probe's messages between its configuration and its services" {
    fleet_add_dead_server dead
    local missing="Warning: Template 'velmora-agent' not found" no_script
    no_script="Error: velmora-agent does not contain the _allservicesstatus script"

    # No agent template at all.
    export VELMORA_SYSTEM_TEMPLATES="$TEST_ROOT/no-templates"
    mkdir -p "$VELMORA_SYSTEM_TEMPLATES"
    server_both_ways dead
    expect_equal "$status" 0
    expect_equal "$(dead_view "$out" dead)" "$(dead_server_view dead "$missing")"
    expect_equal "$err" "$no_script"
    expect_equal "$(dead_view "$both" dead)" "$(dead_server_view dead "$missing
$no_script")"

    # An agent template without its report script.
    export VELMORA_SYSTEM_TEMPLATES="$TEST_ROOT/templates"
    cp -r "$VELMORA_SOURCE/templates" "$VELMORA_SYSTEM_TEMPLATES"
    rm "$VELMORA_SYSTEM_TEMPLATES/velmora-agent/_allservicesstatus.sh"
    server_both_ways dead
    expect_equal "$status|$err" "0|$no_script"
    expect_equal "$(dead_view "$out" dead)" "$(dead_server_view dead "")"
    expect_equal "$(dead_view "$both" dead)" "$(dead_server_view dead "$no_script")"
}

@test "server NAME prints the messages of a probe that still dials in the same place" {
    use_builtin_templates
    fleet_add_dead_server dead
    local refused="Warning: dead: connection refused" create default
    create="Error: you need to create that service first, with:  velmora create-service dead velmora-agent velmora-agent"
    default="Warning: _default.env not found in template: "

    # A server without the velmora-agent service.
    rm -rf "$CFG/servers/dead/velmora-agent"
    server_both_ways dead
    expect_equal "$status" 0
    expect_equal "$(dead_view "$out" dead)" "$(dead_server_view dead "" "")"
    expect_equal "$err" "$refused
$create
$default"
    expect_equal "$(dead_view "$both" dead)" "$(dead_server_view dead "$create
$default" "$refused")"

    # Its agent service names a template that is a link that loops.
    add_service dead velmora-agent loop
    ln -s loop "$CFG/templates/loop"
    server_both_ways dead
    local lost="Template 'loop' not found"
    expect_equal "$status|$err" "0|$refused
Error: $lost
$default"
    expect_equal "$(dead_view "$out" dead)" "$(dead_server_view dead "Warning: $lost" "")"
    expect_equal "$(dead_view "$both" dead)" "$(dead_server_view dead "Warning: $lost
Error: $lost
$default" "$refused")"
}

@test "server NAME prints a bad ports line of the agent's answer under its configuration" {
    fleet_add_server alpha
    install_all alpha
    # The built-in agent reports only numbers; this one does not.
    printf 'echo velmora-agent_HEALTH=healthy\necho web_HEALTH=healthy\necho web_PORTS=x\n' \
        >"$(fleet_base alpha)/services/velmora-agent/template/_allservicesstatus.sh"

    server_both_ways alpha
    expect_equal "$status|$err" "0|Error: Invalid integer string: [x]"
    expect_equal "$(server_view "$both" "$(fleet_port alpha)" "$(fleet_base alpha)")" "$(config_line)

Server Status:
-
connected
Status: Online


$(config_view alpha)
Error: Invalid integer string: [x]
+-+
| Services: alpha |
+-+
| Status | Service | Ports |
+-+-+-+
| + | velmora-agent | |
+-+-+-+
| + | web | 0 |
+-+-+-+"
}

@test "server NAME of a server that never answers waits for it once, its messages in place" {
    use_builtin_templates
    start_mute_listener
    fleet_add_dead_server mute
    point_at mute "$MUTE_PORT"
    rm -rf "$CFG/servers/mute/velmora-agent"
    printf 'ssh.connect.timeout=2\n' >>"$HOME/.config/velmora/velmora.env"

    capture bash -c '"$0" server mute 2>&1' "$VELMORA_BIN"
    stop_pid_file "$TEST_ROOT/mute.pid"
    expect_equal "$status" 0
    expect_equal "$(wc -l <"$TEST_ROOT/mute.accepts")" 1
    expect_equal "$(dead_view "$out" mute)" "$(dead_server_view mute "Error: you need to create that service first, with:  velmora create-service mute velmora-agent velmora-agent
Warning: _default.env not found in template: " "Warning: mute: timed out")"
}

# --- probes that never finish, and interrupts ---------------------------------------------

# Makes SERVER's agent print a healthy line, record its pid and then wait SECONDS.
hang_agent() {
    fleet_run "$1" "cat >$(fleet_base "$1")/services/velmora-agent/template/_allservicesstatus.sh" <<EOF
echo x_HEALTH=healthy
echo \$\$ >"\${CONFIG_PATH%/config}/agent.pid"
sleep $2
EOF
}

agent_pid() {
    cat "$(fleet_base "$1")/services/velmora-agent/agent.pid"
}

# The run's control sockets are made where the test can end them.
private_runtime_dir() {
    export XDG_RUNTIME_DIR="$TEST_ROOT/run"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

@test "an agent that never finishes is cut off at servers.probe.timeout in every mode; the other rows still print" {
    every_mode
    private_runtime_dir
    fleet_add_server alpha
    add_service alpha web probe PORTS=8080
    install_all alpha
    fleet_add_server beta
    install_all beta
    hang_agent beta 300
    printf 'servers.probe.timeout=2\n' >>"$HOME/.config/velmora/velmora.env"
    local mode
    for mode in "${modes[@]}"; do
        use_mode "$mode"
        rm -f "$(fleet_base beta)/services/velmora-agent/agent.pid"
        capture timeout 60 "$VELMORA_BIN" list
        expect_equal "$mode: $status" "$mode: 0"
        expect_equal "$mode: $err" "$mode: Warning: beta: agent timed out"
        expect_equal "$(overview_rows "$out" | cut -d'|' -f2,4,5 | sort | tr -s ' ' | sed 's/^ //; s/ $//')" \
            "alpha | + + | 8080
beta | |"
        # What the agent still ran on the server was ended with its probe.
        expect_gone "$(agent_pid beta)" "$mode list"

        capture timeout 60 "$VELMORA_BIN" list --json
        expect_equal "$mode: $status" "$mode: 0"
        python3 -m json.tool <<<"$out" >/dev/null
        expect_contains "$out" '"agent timed out"'
        expect_gone "$(agent_pid beta)" "$mode list --json"

        capture timeout 60 "$VELMORA_BIN" server beta
        expect_equal "$mode: $status $err" "$mode: 0 Warning: beta: agent timed out"
        expect_contains "$(plain "$out")" "Status: Online"
        expect_gone "$(agent_pid beta)" "$mode server"
        end_kept_masters
    done
}

@test "servers.probe.timeout of 0 or below or not a whole number is one error for list and server" {
    fleet_add_server alpha
    local value
    for value in 0 -1 soon 1e3 1000000; do
        sed -i '/^servers.probe.timeout=/d' "$HOME/.config/velmora/velmora.env"
        printf 'servers.probe.timeout=%s\n' "$value" >>"$HOME/.config/velmora/velmora.env"
        local problem="Error: Invalid value for servers.probe.timeout in the user configuration (a whole number from 1 to 999999): $value"
        vel list
        expect_equal "$value: $status|$err" "$value: 1|$problem"
        vel list --json
        expect_equal "$value: $status|$err|$out" "$value: 1|$problem|"
        vel server alpha
        expect_equal "$value: $status|$err" "$value: 1|$problem"
        # A command that probes no agent does not read it.
        vel help
        expect_equal "$value: $status|$err" "$value: 0|"
    done
}

@test "SIGINT or SIGTERM ends list, list --json and server NAME at once in every mode, the agent too" {
    every_mode
    private_runtime_dir
    fleet_add_server beta
    install_all beta
    hang_agent beta 60
    local mode sig args status pid
    for mode in "${modes[@]}"; do
        use_mode "$mode"
        for sig in INT TERM; do
            for args in list "list --json" "server beta"; do
                rm -f "$(fleet_base beta)/services/velmora-agent/agent.pid"
                # shellcheck disable=SC2086 # the words of the command
                start_velmora $args
                wait_for_file "$(fleet_base beta)/services/velmora-agent/agent.pid"
                pid=$(agent_pid beta)
                kill "-$sig" "$VPID"
                status=0
                timeout 10 tail --pid="$VPID" -f /dev/null || kill -9 "$VPID"
                wait "$VPID" || status=$?
                expect_equal "$mode $sig $args: $status" "$mode $sig $args: $((128 + $(kill -l "$sig")))"
                expect_gone "$pid" "$mode $sig $args"
            done
        done
        end_kept_masters
    done
}

# --- JSON -----------------------------------------------------------------------------------

@test "list --json gives every server with its services, a blank one with its reason" {
    command -v jq >/dev/null || { echo "jq is not installed" >&2; return 1; }
    fleet_add_server alpha
    add_service alpha web probe PORTS=443,80
    add_service alpha api probe STATUS_EXIT=1 'PORTS="8443"'
    add_service alpha zeta plain
    install_all alpha
    fleet_add_server beta
    fleet_add_dead_server dead

    vel list --json
    expect_equal "$status|$err" "0|"
    # One document, nothing else: a real parser takes the whole of standard output.
    jq -e . <<<"$out" >/dev/null
    python3 -m json.tool <<<"$out" >/dev/null
    expect_equal "$(jq -c '[.servers[] | {name, reachable, reason}] | sort_by(.name)' <<<"$out")" \
        '[{"name":"alpha","reachable":true,"reason":null},{"name":"beta","reachable":false,"reason":"agent not installed"},{"name":"dead","reachable":false,"reason":"connection refused"}]'
    expect_equal "$(jq -c '.servers[] | select(.name == "alpha") | .services' <<<"$out")" \
        '[{"name":"api","health":"unhealthy","ports":[8443]},{"name":"velmora-agent","health":"healthy","ports":[]},{"name":"web","health":"healthy","ports":[443,80]},{"name":"zeta","health":"unknown","ports":[]}]'
    expect_equal "$(jq -c --arg user "$(id -un)" '[.servers[] | select(.host != "127.0.0.1" or .user != $user or (.port | type) != "number")] | length' <<<"$out")" 0
    expect_equal "$(jq -r '.servers[] | select(.name == "alpha") | .port' <<<"$out")" "$(fleet_port alpha)"
    expect_equal "$(jq -c '[.servers[] | select(.name != "alpha") | .services]' <<<"$out")" '[[],[]]'
}

@test "server NAME --json gives the one server's document" {
    command -v jq >/dev/null || { echo "jq is not installed" >&2; return 1; }
    fleet_add_server alpha
    add_service alpha web probe PORTS=443,80
    install_all alpha
    fleet_add_dead_server dead
    local port
    port=$(sed -n 's/^SSH_PORT=//p' "$CFG/servers/dead/server.env")

    vel server alpha --json
    expect_equal "$status|$err" "0|"
    expect_equal "$(jq -c . <<<"$out")" "{\"name\":\"alpha\",\"host\":\"127.0.0.1\",\"port\":$(fleet_port alpha),\"user\":\"$(id -un)\",\"reachable\":true,\"reason\":null,\"services\":[{\"name\":\"velmora-agent\",\"health\":\"healthy\",\"ports\":[]},{\"name\":\"web\",\"health\":\"healthy\",\"ports\":[443,80]}]}"
    vel server --json dead
    expect_equal "$status|$err" "0|"
    expect_equal "$(jq -c . <<<"$out")" "{\"name\":\"dead\",\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"$(id -un)\",\"reachable\":false,\"reason\":\"connection refused\",\"services\":[]}"
    vel server ghost --json
    expect_equal "$status|$out" "1|"
    expect_contains "$err" "Error: Invalid server environment file: ghost"
}

@test "--json anywhere but list and server is refused and changes nothing" {
    fleet_add_server alpha
    local before args
    before=$(find "$TEST_ROOT" | sort)
    for args in "templates --json" "install alpha --json" "list alpha web --json" \
        "server alpha web --json" "help --json" "--json" "create-server x --json" \
        "init $TEST_ROOT --json" "start --json alpha"; do
        # shellcheck disable=SC2086 # each case is a blank-separated command line
        vel $args
        expect_equal "$status|$out|$err" "1||Error: --json is only understood by list and server"
    done
    expect_equal "$(find "$TEST_ROOT" | sort)" "$before"
}

@test "list --json keeps the probes' notices off standard output" {
    command -v jq >/dev/null || { echo "jq is not installed" >&2; return 1; }
    fleet_add_dead_server dead
    # Without the agent template the lookup reports on standard output, as it does elsewhere.
    export VELMORA_SYSTEM_TEMPLATES="$TEST_ROOT/no-templates"
    mkdir -p "$VELMORA_SYSTEM_TEMPLATES"
    vel list --json
    expect_equal "$status" 0
    expect_equal "$(jq -c '.servers[] | {name, reachable, reason}' <<<"$out")" \
        '{"name":"dead","reachable":false,"reason":"the local agent template lacks its report script"}'
    expect_contains "$err" "Warning: Template 'velmora-agent' not found"
    expect_contains "$err" "Error: velmora-agent does not contain the _allservicesstatus script"
}
