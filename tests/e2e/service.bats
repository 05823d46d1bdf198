#!/usr/bin/env bats
# Service commands against real servers: install, template commands, uninstall, health,
# failures of the connection, and the hand-over to ssh and the editor.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start alpha beta
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    rm -rf "$(fleet_base alpha)" "$(fleet_base beta)"
    ME=$(id -un)
    GREEN_TICK=$'\e[32m\u2713\e[0m'
    RED_CROSS=$'\e[31m\u2717\e[0m'
    WHITE_TICK=$'\e[37m\u2713\e[0m'
    YELLOW_BANG=$'\e[33m!\e[0m'
    # ssh ends its own messages with a carriage return before the newline.
    CR=$'\r'
}

teardown() {
    velmora_teardown
}

# --- fixture --------------------------------------------------------------------------------

# A config directory whose path holds a blank (every local path must stay one word), with the
# test's own templates: the agent, "webapp" (every script, behaviour steered by service.env)
# and "bare" (install, stop and nothing else).
setup_config() {
    CFG="$TEST_ROOT/cfg dir"
    mkdir -p "$CFG"
    "$VELMORA_BIN" init "$CFG" >/dev/null
    CFG=$(cd "$CFG" && pwd -P)
    mkdir -p "$CFG/templates"
    write_agent_template "$CFG/templates/velmora-agent"
    write_webapp_template "$CFG/templates/webapp"
    write_bare_template "$CFG/templates/bare"
}

write_agent_template() {
    put_script "$1/_allservicesstatus.sh" <<'EOF'
#!/bin/bash
echo "velmora-agent_HEALTH=healthy"
EOF
    put_script "$1/example/service.env" <<'EOF'
TEMPLATE=velmora-agent
EOF
}

write_webapp_template() {
    put_script "$1/install.sh" <<'EOF'
#!/bin/bash
echo "install $SERVICE on $SERVER in $(pwd)"
echo "CONFIG_PATH=$CONFIG_PATH"
echo "TEMPLATE=$TEMPLATE COLOR=$COLOR SHAPE=$SHAPE"
echo "DATA_DIR=$DATA_DIR"
if [ -n "${REMOVE_SELF:-}" ]; then rm -rf "${CONFIG_PATH%/config}"; fi
if [ -n "${AFTER_INSTALL:-}" ]; then bash "$AFTER_INSTALL"; fi
exit "${INSTALL_EXIT:-0}"
EOF
    put_script "$1/uninstall.sh" <<'EOF'
#!/bin/bash
echo "uninstall $SERVICE"
exit "${UNINSTALL_EXIT:-0}"
EOF
    put_script "$1/status.sh" <<'EOF'
#!/bin/bash
echo "status output is discarded"
exit "${STATUS_EXIT:-0}"
EOF
    put_script "$1/start.sh" <<'EOF'
#!/bin/bash
echo "started $SERVICE on $SERVER"
EOF
    put_script "$1/logs.sh" <<'EOF'
#!/bin/bash
echo "logs of $SERVICE"
EOF
    put_script "$1/greet.sh" <<'EOF'
#!/bin/bash
echo "hello from $SERVICE, args: $#"
exit "${GREET_EXIT:-0}"
EOF
    put_script "$1/ssh.sh" <<'EOF'
#!/bin/bash
echo "shell for $SERVICE on $SERVER in $(pwd) as $(id -un)"
EOF
    put_script "$1/extra.txt" <<'EOF'
a template file that is not a script
EOF
    put_script "$1/_default.env" <<'EOF'
COLOR=red
SHAPE=round
SERVICE=impostor
EOF
    put_script "$1/example/service.env" <<'EOF'
TEMPLATE=webapp
COLOR=blue
SERVER=impostor
DATA_DIR=$CONFIG_PATH/data
EOF
    put_script "$1/example/site.conf" <<'EOF'
listen 8080
EOF
}

write_bare_template() {
    put_script "$1/install.sh" <<'EOF'
#!/bin/bash
echo "bare install of $SERVICE"
EOF
    put_script "$1/stop.sh" <<'EOF'
#!/bin/bash
echo "stopped $SERVICE"
EOF
    put_script "$1/_default.env" <<'EOF'
KIND=bare
EOF
    put_script "$1/example/service.env" <<'EOF'
TEMPLATE=bare
EOF
}

# Creates SERVER (a running fleet server) with the services NAME:TEMPLATE given after it.
add_server() {
    local server=$1 pair
    shift
    fleet_add_server "$server"
    for pair in "$@"; do
        "$VELMORA_BIN" create-service "$server" "${pair#*:}" "${pair%%:*}" >/dev/null
    done
}

# Adds KEY=VALUE lines to SERVER's SERVICE's service.env.
set_service_var() {
    printf '%s\n' "$3" >>"$CFG/servers/$1/$2/service.env"
}

# The standard output of `install SERVER SERVICE` for TEMPLATE: the install script's lines
# BODY, then the health mark MARK.
install_out() {
    local server=$1 service=$2 template=$3 body=$4 mark=$5 base
    base=$(fleet_base "$server")
    title "Installing $service ($template) on $server"
    printf 'Copying: [LOCAL] %s\n        [REMOTE] %s/\n' \
        "$CFG/templates/$template" "$base/services/$service/template"
    printf 'Copying: [LOCAL] %s\n        [REMOTE] %s\n' \
        "$CFG/servers/$server/$service" "$base/services/$service/config"
    [ -n "$body" ] && printf '%s\n' "$body"
    printf 'Health: %s\n' "$mark"
}

webapp_install_body() {
    local server=$1 service=$2 base
    base=$(fleet_base "$server")
    printf '%s\n' "install $service on $server in $base/services/$service/template" \
        "CONFIG_PATH=$base/services/$service/config" \
        "TEMPLATE=webapp COLOR=blue SHAPE=round" \
        "DATA_DIR=$base/services/$service/config/data"
}

# Installs quietly, for tests about what comes after.
install_quietly() {
    "$VELMORA_BIN" install "$@" >/dev/null 2>&1 </dev/null
}

# The service directories of SERVER in the order the directory listing yields them, which is
# the order the generic command path visits them.
services_in_listing_order() {
    find "$CFG/servers/$1" -mindepth 1 -maxdepth 1 -type d -printf '%f\n'
}

# A directory put first on PATH holding a stub PROGRAM that writes each argument on its own
# line to $TEST_ROOT/PROGRAM.args and exits with STATUS.
stub_program() {
    local program=$1 status=${2:-0}
    mkdir -p "$TEST_ROOT/stubs"
    cat >"$TEST_ROOT/stubs/$program" <<EOF
#!/bin/bash
printf '%s\n' "\$@" >"$TEST_ROOT/$program.args"
exit $status
EOF
    chmod +x "$TEST_ROOT/stubs/$program"
    export PATH="$TEST_ROOT/stubs:$PATH"
    [ "$program" != nano ] || hide_system_editors
}

# --- install --------------------------------------------------------------------------------

@test "install mirrors template and configuration and runs install.sh with the service's variables" {
    setup_config
    add_server alpha web:webapp
    base=$(fleet_base alpha)
    vel install alpha web
    expect_equal "$err" ""
    expect_equal "$out" "$(config_line)
$(install_out alpha web webapp "$(webapp_install_body alpha web)" "$GREEN_TICK")"
    expect_equal "$status" 0
    for f in install.sh status.sh extra.txt _default.env example/site.conf; do
        cmp "$CFG/templates/webapp/$f" "$base/services/web/template/$f"
    done
    cmp "$CFG/servers/alpha/web/service.env" "$base/services/web/config/service.env"
    cmp "$CFG/servers/alpha/web/site.conf" "$base/services/web/config/site.conf"
    [ -x "$base/services/web/template/install.sh" ]
}

@test "a second install mirrors files deleted locally away in both trees" {
    setup_config
    add_server alpha web:webapp
    base=$(fleet_base alpha)
    install_quietly alpha web
    [ -f "$base/services/web/config/site.conf" ]
    [ -f "$base/services/web/template/extra.txt" ]
    rm "$CFG/servers/alpha/web/site.conf" "$CFG/templates/webapp/extra.txt"
    echo "new" >"$CFG/servers/alpha/web/added.conf"
    echo "only on the server" >"$base/services/web/config/stray"

    vel install alpha web
    expect_equal "$err" ""
    expect_equal "$status" 0
    [ ! -e "$base/services/web/config/site.conf" ]
    [ ! -e "$base/services/web/config/stray" ]
    [ ! -e "$base/services/web/template/extra.txt" ]
    expect_equal "$(cat "$base/services/web/config/added.conf")" "new"
    [ -f "$base/services/web/template/install.sh" ]
}

@test "install whose script fails still prints the copy and health lines, then fails" {
    setup_config
    add_server alpha web:webapp
    set_service_var alpha web INSTALL_EXIT=3
    vel install alpha web
    expect_equal "$out" "$(config_line)
$(install_out alpha web webapp "$(webapp_install_body alpha web)" "$GREEN_TICK")"
    expect_equal "$err" "install failed."
    expect_equal "$status" 1
}

@test "the health line shows each status of the probe" {
    setup_config
    add_server alpha sick:webapp plain:bare gone:webapp
    set_service_var alpha sick STATUS_EXIT=1
    set_service_var alpha gone REMOVE_SELF=1

    vel install alpha sick
    expect_equal "$err$status" "0"
    expect_equal "$out" "$(config_line)
$(install_out alpha sick webapp "$(webapp_install_body alpha sick)" "$RED_CROSS")"

    # No status.sh in the template: the health is unknown.
    vel install alpha plain
    expect_equal "$err$status" "0"
    expect_equal "$out" "$(config_line)
$(install_out alpha plain bare "bare install of plain" "$WHITE_TICK")"

    # The install script removed the service's directory again: not installed.
    vel install alpha gone
    expect_equal "$err$status" "0"
    expect_equal "$out" "$(config_line)
$(install_out alpha gone webapp "$(webapp_install_body alpha gone)" "$YELLOW_BANG")"
}

@test "the install script and the health check share one session, whatever the script stops" {
    setup_config
    fleet_start fading
    add_server fading web:webapp
    # The install script stops the server's sshd: its own session goes on, and the health
    # check after it in the same remote line still answers. Without connection reuse too,
    # where every further connection would be refused.
    export VELMORA_SSH_REUSE=0
    printf 'FLEET_DIR=%q\nsource %q\nfleet_stop_server fading\n' "$FLEET_DIR" \
        "$VELMORA_SOURCE/tests/fleet/fleet.bash" >"$TEST_ROOT/stop-fading.sh"
    set_service_var fading web "AFTER_INSTALL=$TEST_ROOT/stop-fading.sh"
    status=0
    "$VELMORA_BIN" install fading web >"$TEST_ROOT/both" 2>&1 </dev/null || status=$?
    fleet_stop_server fading
    expect_equal "$(cat "$TEST_ROOT/both")" "$(config_line)
$(install_out fading web webapp "$(webapp_install_body fading web)" "$GREEN_TICK")"
    expect_equal "$status" 0
}

@test "install keeps an ssh target with glob characters one word in its rsync lines" {
    setup_config
    add_server alpha web:webapp
    base=$(fleet_base alpha)
    # The host is an ssh_config alias of alpha. Left bare in an rsync line, the target would be
    # globbed against the files below into the name of a host that does not exist.
    { printf 'Host fleet* !fleetX\n    HostName 127.0.0.1\n'; cat "$FLEET_DIR/ssh_config"; } \
        >"$TEST_ROOT/alias_config"
    mkdir -p "$TEST_ROOT/alias-bin"
    printf '#!/bin/sh\nexec %q -F %q "$@"\n' "${FLEET_SSH:-/usr/bin/ssh}" \
        "$TEST_ROOT/alias_config" >"$TEST_ROOT/alias-bin/ssh"
    chmod +x "$TEST_ROOT/alias-bin/ssh"
    export PATH="$TEST_ROOT/alias-bin:$PATH"
    sed -i 's/^SSH_HOST=.*/SSH_HOST=fleet*/' "$CFG/servers/alpha/server.env"
    for dir in template config; do
        mkdir -p "$TEST_ROOT/bait/$ME@fleetX:$base/services/web/$dir"
    done
    cd "$TEST_ROOT/bait"

    vel install alpha web
    expect_equal "$err" ""
    expect_equal "$out" "$(config_line)
$(install_out alpha web webapp "$(webapp_install_body alpha web)" "$GREEN_TICK")"
    expect_equal "$status" 0
    cmp "$CFG/templates/webapp/install.sh" "$base/services/web/template/install.sh"
    cmp "$CFG/servers/alpha/web/service.env" "$base/services/web/config/service.env"
}

@test "install of every service of a server covers templates without install.sh" {
    setup_config
    add_server beta one:webapp two:bare
    vel install beta
    expect_equal "$err" ""
    expect_equal "$status" 0
    expected=$(config_line)
    for service in $(services_in_listing_order beta); do
        case $service in
        velmora-agent) part="No command script for velmora-agent : install" ;;
        one) part=$(install_out beta one webapp "$(webapp_install_body beta one)" "$GREEN_TICK") ;;
        two) part=$(install_out beta two bare "bare install of two" "$WHITE_TICK") ;;
        esac
        expected+=$'\n'$part
    done
    expect_equal "$out" "$expected"
}

@test "install of a server's services prints each in turn, stops at the first failure, touches nothing else" {
    setup_config
    add_server beta a:webapp b:webapp c:webapp
    base=$(fleet_base beta)
    install_quietly beta
    # What else is under the services directory stays as it is, its modes too.
    fleet_run beta "mkdir -p '$base/services/a/data' '$base/services/gone' &&
        echo kept >'$base/services/a/data/kept' && echo kept >'$base/services/a/top' &&
        echo kept >'$base/services/gone/kept' && chmod 700 '$base/services/a'"
    local order=() service failing="" expected
    for service in $(services_in_listing_order beta); do
        [ "$service" = velmora-agent ] || order+=("$service")
    done
    failing=${order[1]}
    set_service_var beta "$failing" INSTALL_EXIT=3
    echo changed >>"$CFG/servers/beta/${order[2]}/site.conf"

    vel install beta
    expected=$(config_line)
    for service in $(services_in_listing_order beta); do
        if [ "$service" = velmora-agent ]; then
            expected+=$'\n'"No command script for velmora-agent : install"
            continue
        fi
        expected+=$'\n'$(install_out beta "$service" webapp "$(webapp_install_body beta "$service")" \
            "$GREEN_TICK")
        [ "$service" != "$failing" ] || break
    done
    expect_equal "$out" "$expected"
    expect_equal "$err" "install failed."
    expect_equal "$status" 1
    for f in a/data/kept a/top gone/kept; do
        expect_equal "$(fleet_run beta cat "$base/services/$f")" kept
    done
    expect_equal "$(fleet_run beta stat -c %a "$base/services/a")" 700
}

# --- template commands ------------------------------------------------------------------------

@test "template commands run on the server for one service" {
    setup_config
    # plain makes stop a command some template offers.
    add_server alpha web:webapp plain:bare
    install_quietly alpha web

    vel start alpha web
    expect_equal "$out|$err|$status" "$(config_line)
started web on alpha||0"

    vel logs alpha web
    expect_equal "$out|$err|$status" "$(config_line)
logs of web||0"

    # list SERVER SERVICE is the logs command.
    vel list alpha web
    expect_equal "$out|$err|$status" "$(config_line)
logs of web||0"

    vel greet alpha web
    expect_equal "$out|$err|$status" "$(config_line)
hello from web, args: 0||0"

    # stop is offered by another template only.
    vel stop alpha web
    expect_equal "$out|$err|$status" "$(config_line)
No command script for webapp : stop||0"
}

@test "a failing template command, or one for a service not installed, fails the run" {
    setup_config
    add_server alpha web:webapp idle:webapp
    set_service_var alpha web GREET_EXIT=4
    install_quietly alpha web

    vel greet alpha web
    expect_equal "$out|$err|$status" "$(config_line)
hello from web, args: 0|greet failed.|1"

    vel start alpha idle
    expect_equal "$out|$err|$status" "$(config_line)|start failed.|1"
}

@test "a template command runs on every service of a server until the first failure" {
    setup_config
    add_server beta one:webapp two:webapp
    set_service_var beta one GREET_EXIT=5
    set_service_var beta two GREET_EXIT=5
    install_quietly beta one
    install_quietly beta two
    order=$(services_in_listing_order beta)

    vel start beta
    expected=$(config_line)
    for service in $order; do
        case $service in
        velmora-agent) expected+=$'\n'"No command script for velmora-agent : start" ;;
        *) expected+=$'\n'"started $service on beta" ;;
        esac
    done
    expect_equal "$out|$err|$status" "$expected||0"

    # Both services fail greet: only the first one in the listing runs.
    vel greet beta
    expected=$(config_line)
    for service in $order; do
        case $service in
        velmora-agent) expected+=$'\n'"No command script for velmora-agent : greet" ;;
        *)
            expected+=$'\n'"hello from $service, args: 0"
            break
            ;;
        esac
    done
    expect_equal "$out|$err|$status" "$expected|greet failed.|1"
}

# --- uninstall ------------------------------------------------------------------------------

@test "uninstall runs uninstall.sh and removes the service from the server only" {
    setup_config
    add_server alpha web:webapp
    base=$(fleet_base alpha)
    install_quietly alpha web
    vel uninstall alpha web
    expect_equal "$out|$err|$status" "$(config_line)
$(title "Uninstalling web (webapp) on alpha")
uninstall web
Service web successfully uninstalled from alpha||0"
    [ ! -e "$base/services/web" ]
    [ -d "$base/services" ]
    [ -f "$CFG/servers/alpha/web/service.env" ]
    [ -f "$CFG/servers/alpha/web/site.conf" ]
}

@test "uninstall whose script fails removes the service anyway" {
    setup_config
    add_server alpha web:webapp
    set_service_var alpha web UNINSTALL_EXIT=2
    install_quietly alpha web
    vel uninstall alpha web
    expect_equal "$out|$err|$status" "$(config_line)
$(title "Uninstalling web (webapp) on alpha")
uninstall web
Service web successfully uninstalled from alpha|Warning: Uninstall script failed, but continuing with directory removal|0"
    [ ! -e "$(fleet_base alpha)/services/web" ]
}

@test "uninstall without uninstall.sh removes nothing" {
    setup_config
    # web makes uninstall a command some template offers.
    add_server alpha plain:bare web:webapp
    base=$(fleet_base alpha)
    install_quietly alpha plain

    # The template offers no uninstall: nothing to do for this service.
    vel uninstall alpha plain
    expect_equal "$out|$err|$status" "$(config_line)
No command script for bare : uninstall||0"

    # The local template has one now, the server's copy still has none.
    printf '#!/bin/bash\necho "uninstall $SERVICE"\n' >"$CFG/templates/bare/uninstall.sh"
    vel uninstall alpha plain
    expect_equal "$out|$err|$status" "$(config_line)|uninstall failed.|1"
    [ -f "$base/services/plain/template/install.sh" ]
    [ -f "$base/services/plain/config/service.env" ]
}

@test "uninstall of a service that was never installed fails and touches nothing" {
    setup_config
    add_server alpha web:webapp
    vel uninstall alpha web
    expect_equal "$out|$err|$status" "$(config_line)|uninstall failed.|1"
    [ -f "$CFG/servers/alpha/web/service.env" ]
}

# --- connection failures --------------------------------------------------------------------

@test "install to a server where nothing listens fails with the reason and keeps local files" {
    setup_config
    fleet_add_dead_server ghost
    "$VELMORA_BIN" create-service ghost webapp web >/dev/null
    before=$(cd "$CFG" && find . -type f -exec md5sum {} + | sort)
    port=$(sed -n 's/^SSH_PORT=//p' "$CFG/servers/ghost/server.env")
    base=$(sed -n 's/^VELMORA_DIR=//p' "$CFG/servers/ghost/server.env")

    # Also when rsync ends with its own code rather than its ssh's.
    write_early_rsync "$TEST_ROOT/early"
    local path
    for path in "$PATH" "$TEST_ROOT/early:$PATH"; do
        PATH=$path vel install ghost web
        expect_equal "$out" "$(config_line)
$(title "Installing web (webapp) on ghost")"
        expect_equal "$err" "ssh: connect to host 127.0.0.1 port $port: Connection refused$CR
Failed to create service directory $base/services/web
install failed."
        expect_equal "$status" 1
    done

    vel start ghost web
    expect_equal "$out|$err|$status" "$(config_line)|ssh: connect to host 127.0.0.1 port $port: Connection refused$CR
start failed.|1"
    expect_equal "$(cd "$CFG" && find . -type f -exec md5sum {} + | sort)" "$before"
}

@test "install to a server that refuses the login fails with the reason" {
    setup_config
    fleet_start refusing
    add_server refusing web:webapp
    fleet_revoke_key refusing
    base=$(fleet_base refusing)
    vel install refusing web
    fleet_stop_server refusing
    expect_equal "$out" "$(config_line)
$(title "Installing web (webapp) on refusing")"
    expect_equal "$err" "$ME@127.0.0.1: Permission denied (publickey).$CR
Failed to create service directory $base/services/web
install failed."
    expect_equal "$status" 1
    [ -f "$CFG/servers/refusing/web/service.env" ]
}

@test "install stops at the copy that fails, naming it, before the install script runs" {
    setup_config
    add_server alpha web:webapp
    base=$(fleet_base alpha)
    local_template="$CFG/templates/webapp"
    local_service="$CFG/servers/alpha/web"
    # A plain file where the copy's directory belongs makes that rsync fail on the server.
    cases=(
        "template|Failed to copy template files using rsync
Is rsync installed on the remote host?|$(printf 'Copying: [LOCAL] %s\n        [REMOTE] %s/' \
            "$local_template" "$base/services/web/template")"
        "config|Failed to copy service files using rsync|$(printf 'Copying: [LOCAL] %s\n        [REMOTE] %s/\nCopying: [LOCAL] %s\n        [REMOTE] %s' \
            "$local_template" "$base/services/web/template" "$local_service" \
            "$base/services/web/config")"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' blocked message copying <<<"$case" || true
        copying=${copying%$'\n'}
        fleet_run alpha rm -rf "$base/services/web"
        fleet_run alpha mkdir -p "$base/services/web"
        fleet_run alpha touch "$base/services/web/$blocked"
        vel install alpha web
        expect_equal "$out" "$(config_line)
$(title "Installing web (webapp) on alpha")
$copying"
        # rsync's own lines come first; their wording is rsync's. They may be missing: rsync
        # ends its ssh as soon as the server's rsync reports its exit, which on a busy machine
        # can be before ssh has passed on the server's message.
        expect_equal "$(grep -v '^rsync' <<<"$err")" "$message
install failed."
        [[ $err == "$message"* || $err == rsync*$'\n'"$message"* ]]
        expect_equal "$status" 1
    done
}

@test "install to a server without rsync stops after making the service directory" {
    setup_config
    fleet_start_without_rsync norsync
    add_server norsync web:webapp
    base=$(fleet_base norsync)
    vel install norsync web
    fleet_stop_server norsync
    expect_equal "$out" "$(config_line)
$(title "Installing web (webapp) on norsync")"
    expect_equal "$err" "rsync is not installed on the remote host
install failed."
    expect_equal "$status" 1
    [ -d "$base/services/web" ]
    [ ! -e "$base/services/web/template" ]
    [ -f "$CFG/servers/norsync/web/site.conf" ]
}

# --- sessions and the editor ----------------------------------------------------------------

@test "ssh SERVER hands over to ssh with the target, the port and bash" {
    setup_config
    fleet_add_server alpha
    stub_program ssh 7
    vel ssh alpha
    expect_equal "$out|$err|$status" "$(config_line)||7"
    expect_equal "$(cat "$TEST_ROOT/ssh.args")" "-tt
$ME@127.0.0.1
-p
$(fleet_port alpha)
bash"
}

@test "ssh to a server that is unknown or has an unusable server.env starts nothing" {
    setup_config
    stub_program ssh
    vel ssh nosuch
    expect_equal "$out|$err|$status" "$(config_line)|Error: Server not found: nosuch|1"

    mkdir -p "$CFG/servers/bad"
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nVELMORA_DIR=/tmp/x\n' "$ME" >"$CFG/servers/bad/server.env"
    vel ssh bad
    expect_equal "$out|$err|$status" "$(config_line)
Variables identified in the file:
    SSH_HOST
    SSH_USER
    VELMORA_DIR|Failed to parse server environment file: Missing required variable: SSH_PORT
Error: Invalid server environment file: bad|1"

    # A user that ssh would take for an option.
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=-oProxyCommand=touch%%20x\nSSH_PORT=22\nVELMORA_DIR=/tmp/x\n' \
        >"$CFG/servers/bad/server.env"
    vel ssh bad
    expect_equal "$out|$err|$status" "$(config_line)|Failed to parse server environment file: Invalid value for SSH_USER: -oProxyCommand=touch%20x
Error: Invalid server environment file: bad|1"
    [ ! -e "$TEST_ROOT/ssh.args" ]
}

@test "ssh when no ssh program can be started reports it" {
    setup_config
    fleet_add_server alpha
    mkdir -p "$TEST_ROOT/empty-path"
    status=0
    err=$(PATH="$TEST_ROOT/empty-path" "$VELMORA_BIN" ssh alpha 2>&1 >/dev/null </dev/null) || status=$?
    expect_equal "$err|$status" "ssh execution failed: No such file or directory|1"
}

@test "ssh SERVER SERVICE runs the service's ssh script on the server" {
    setup_config
    add_server alpha web:webapp plain:bare
    install_quietly alpha web
    base=$(fleet_base alpha)
    vel ssh alpha web
    expect_equal "$out|$err|$status" "$(config_line)
shell for web on alpha in $base/services/web/template as $ME||0"

    vel ssh alpha plain
    expect_equal "$out|$err|$status" "$(config_line)
No command script for bare : ssh||0"
}

@test "edit hands the user configuration to nano and echoes the reminder" {
    stub_program nano
    vel edit
    expect_equal "$out|$err|$status" "Please ensure any directories you have introduced in the config file exist.||0"
    expect_equal "$(cat "$TEST_ROOT/nano.args")" "-w
$HOME/.config/velmora/velmora.env"
}

@test "edit SERVER opens its server.env in nano, even before the file exists" {
    setup_config
    fleet_add_server alpha
    mkdir -p "$CFG/servers/empty"
    stub_program nano
    for server in alpha empty; do
        vel edit "$server"
        expect_equal "$out|$err|$status" "$(config_line)
If you have changed VELMORA_DIR, you should manually move the files to the new location NOW.
You can ssh in to the remote server with:  velmora ssh $server
Once moved, reinstall all services with:   velmora install $server||0"
        expect_equal "$(cat "$TEST_ROOT/nano.args")" "-w
$CFG/servers/$server/server.env"
    done
    [ ! -e "$CFG/servers/empty/server.env" ]

    vel edit nosuch
    expect_equal "$out|$err|$status" "$(config_line)|Error: Server not found: nosuch|1"
}

@test "edit keeps a server name with shell syntax a plain word" {
    setup_config
    name='x$(touch PWNED)`touch PWNED2`"'
    mkdir -p "$CFG/servers/$name"
    stub_program nano
    cd "$TEST_ROOT"
    vel edit "$name"
    expect_equal "$status" 0
    expect_equal "$(cat "$TEST_ROOT/nano.args")" "-w
$CFG/servers/$name/server.env"
    expect_contains "$out" "You can ssh in to the remote server with:  velmora ssh $name
Once moved, reinstall all services with:   velmora install $name"
    [ ! -e "$TEST_ROOT/PWNED" ]
    [ ! -e "$TEST_ROOT/PWNED2" ]
}

@test "edit SERVER SERVICE opens the service's service.env without touching the server" {
    setup_config
    fleet_add_dead_server ghost
    "$VELMORA_BIN" create-service ghost webapp web >/dev/null
    stub_program nano
    vel edit ghost web
    expect_equal "$out|$err|$status" "$(config_line)
To apply your changes, run:
   velmora install ghost web||0"
    expect_equal "$(cat "$TEST_ROOT/nano.args")" "-w
$CFG/servers/ghost/web/service.env"
}

@test "edit when bash cannot be started reports it" {
    setup_config
    mkdir -p "$TEST_ROOT/empty-path"
    status=0
    err=$(PATH="$TEST_ROOT/empty-path" "$VELMORA_BIN" edit 2>&1 >/dev/null </dev/null) || status=$?
    expect_equal "$err|$status" "Error: Failed to start bash for the editor: No such file or directory|1"
}
