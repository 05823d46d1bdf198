#!/usr/bin/env bats
# How the program reaches servers: one connection per server per run, no socket or process
# left behind, time-outs that end every wait, interrupts that stop, and combined remote steps
# that keep each step's own message.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start alpha
}

teardown_file() {
    fleet_stop_silent_servers
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    rm -rf "$(fleet_base alpha)"
    init_config
    ME=$(id -un)
    # The run's control sockets are made here, where the test can look for them.
    export XDG_RUNTIME_DIR="$TEST_ROOT/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    write_template "$CFG/templates/svc"
    fleet_add_server alpha
    "$VELMORA_BIN" create-service alpha svc web >/dev/null
    # These tests name the connection mode they are about: by default one master per run.
    sed -i '/^ssh.persist.seconds=/d' "$HOME/.config/velmora/velmora.env"
}

teardown() {
    end_kept_masters
    velmora_teardown
}

# A template whose scripts print their step, record their pid on the server and sleep for
# $SLEEP seconds in the step named by $SLEEP_IN (both from service.env).
write_template() {
    local t=$1 step
    mkdir -p "$t/example"
    for step in install uninstall start status backup restore; do
        {
            echo '#!/bin/bash'
            echo "echo \"$step \$SERVICE\""
            echo "echo \"\$\$\" >\"\${CONFIG_PATH%/config}/$step.pid\""
            echo "if [ \"\${SLEEP_IN:-}\" = $step ]; then sleep \"\${SLEEP:-0}\"; fi"
        } >"$t/$step.sh"
    done
    echo 'tar -czf "$1" -C "$CONFIG_PATH" .' >>"$t/backup.sh"
    echo 'tar -xzf "$1" -C "$CONFIG_PATH"' >>"$t/restore.sh"
    printf 'TEMPLATE=svc\n' >"$t/example/service.env"
    printf 'SLEEP=0\n' >"$t/_default.env"
}

set_var() {
    printf '%s\n' "$1" >>"$CFG/servers/alpha/web/service.env"
}

# True when nothing of the run's connection reuse is left: no socket or directory, and no
# process that names one.
nothing_left() {
    expect_equal "$(ls -A "$XDG_RUNTIME_DIR")" "" &&
        expect_equal "$(ps -eo args | grep -F "$XDG_RUNTIME_DIR/" | grep -v grep)" ""
}

# Prints the state of the server-side script whose pid STEP.pid holds: "" once it is gone
# or a zombie (only its parent can still reap it).
remote_state() {
    local pid
    pid=$(cat "$(fleet_base alpha)/services/web/$1.pid")
    ps -o stat= -p "$pid" | grep -v '^Z' || true
}

# Seconds since the epoch, with nanoseconds.
now() {
    date +%s.%N
}

elapsed() {
    awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'
}

# --- connection reuse -----------------------------------------------------------------------

@test "each command makes one connection per server, and leaves no socket or master" {
    export VELMORA_SSH_REUSE=1
    local cmd before
    "$VELMORA_BIN" create-service alpha svc two >/dev/null
    "$VELMORA_BIN" create-service alpha svc three >/dev/null
    for cmd in "install alpha web" "start alpha web" "status alpha web" "backup alpha web" \
        "install alpha" "uninstall alpha three"; do
        before=$(fleet_logins alpha)
        vel $cmd
        expect_equal "$status" 0
        expect_not_contains "$err" "ControlSocket"
        expect_equal "$(($(fleet_logins alpha) - before)) $cmd" "1 $cmd"
        nothing_left
    done
}

@test "VELMORA_SSH_REUSE=0 opens every connection anew and changes no output" {
    vel install alpha web
    local reused_out=$out reused_err=$err before
    before=$(fleet_logins alpha)
    VELMORA_SSH_REUSE=0 vel install alpha web
    expect_equal "$out|$err|$status" "$reused_out|$reused_err|0"
    # One rsync of the template and config, one line with install.sh and the health check.
    expect_equal "$(($(fleet_logins alpha) - before))" 2
    nothing_left
}

@test "concurrent runs against one server each have their own master and say nothing of it" {
    vel install alpha web
    local i
    for i in 1 2 3 4 5 6; do
        "$VELMORA_BIN" status alpha web >"$TEST_ROOT/out.$i" 2>"$TEST_ROOT/err.$i" </dev/null &
    done
    wait
    for i in 1 2 3 4 5 6; do
        expect_equal "$(cat "$TEST_ROOT/err.$i")" ""
        expect_equal "$(tail -n 1 "$TEST_ROOT/out.$i")" "status web"
    done
    nothing_left
}

@test "a runtime directory too long for a socket path leaves the sockets to /tmp" {
    export VELMORA_SSH_REUSE=1
    export XDG_RUNTIME_DIR="$TEST_ROOT/run/$(printf 'd%.0s' $(seq 1 90))"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    local before
    before=$(fleet_logins alpha)
    vel install alpha web
    expect_equal "$status" 0
    expect_equal "$(($(fleet_logins alpha) - before))" 1
    expect_equal "$(ls -A "$XDG_RUNTIME_DIR")" ""
}

# --- combined steps -------------------------------------------------------------------------

@test "each step of a combined remote line still fails with its own message" {
    local base missing
    base=$(fleet_base alpha)
    # The service directory cannot be made: a file stands where the services directory goes.
    mkdir -p "$base"
    touch "$base/services"
    vel install alpha web
    expect_equal "$status" 1
    expect_contains "$err" "mkdir: "
    expect_equal "$(tail -n 2 <<<"$err")" "Failed to create service directory $base/services/web
install failed."
    rm -f "$base/services"

    # The readiness tests of a template command: each missing piece fails the command alone.
    for missing in "web/template/start.sh" "web/config/service.env" "web"; do
        "$VELMORA_BIN" install alpha web >/dev/null 2>&1
        rm -rf "${base:?}/services/$missing"
        vel start alpha web
        expect_equal "$out|$err|$status" "$(config_line)|start failed.|1"
    done
}

@test "the health mark comes from the one probe line: healthy, unhealthy, no script, gone" {
    local t="$CFG/templates/svc" i
    local marks=($'\e[32m\u2713\e[0m' $'\e[31m\u2717\e[0m' $'\e[37m\u2713\e[0m' $'\e[33m!\e[0m')
    local setups=(":" "echo 'exit 3' >>'$t/status.sh'" "rm -f '$t/status.sh'"
        "echo 'rm -rf \"\${CONFIG_PATH%/config}\"' >>'$t/install.sh'")
    for i in 0 1 2 3; do
        eval "${setups[$i]}"
        vel install alpha web
        expect_equal "$(tail -n 1 <<<"$out")" "Health: ${marks[$i]}"
        expect_equal "$err" ""
    done
}

# --- servers that do not answer -------------------------------------------------------------

@test "a server that accepts and never speaks ends each command within the time-out" {
    fleet_add_silent_server frozen
    "$VELMORA_BIN" create-service frozen svc web >/dev/null
    printf 'ssh.connect.timeout=3\n' >>"$HOME/.config/velmora/velmora.env"
    local cmd start took base="$FLEET_DIR/silent/frozen/velmora"
    for cmd in "install frozen web" "start frozen web" "backup frozen web" "server frozen" \
        "list"; do
        start=$(now)
        vel $cmd
        took=$(elapsed "$start")
        echo "# $cmd: ${took}s (time-out 3 s)" >&3
        awk -v t="$took" 'BEGIN { exit !(t < 8) }'
        case $cmd in
        install*)
            expect_equal "$status|$(tail -n 2 <<<"$err")" "1|Failed to create service directory $base/services/web
install failed."
            ;;
        start*) expect_equal "$status|$(tail -n 1 <<<"$err")" "1|start failed." ;;
        backup*) expect_equal "$status|$(tail -n 1 <<<"$err")" "1|Is the service installed?" ;;
        server*)
            expect_equal "$status" 0
            expect_contains "$out" "Status: Offline"
            ;;
        list)
            expect_equal "$status" 0
            expect_contains "$out" " frozen "
            ;;
        esac
    done
    # The default time-out is 10 s.
    sed -i '/^ssh.connect.timeout/d' "$HOME/.config/velmora/velmora.env"
    start=$(now)
    vel install frozen web
    took=$(elapsed "$start")
    echo "# install frozen web: ${took}s (default time-out 10 s)" >&3
    # Without connection reuse nothing tells the run that its first connection could not log
    # in when rsync ends with its own code 12 (below): the steps that follow then dial the
    # server once more, and wait out one time-out more.
    local most=15
    [ "${VELMORA_SSH_REUSE-}" != 0 ] || most=25
    awk -v t="$took" -v most="$most" 'BEGIN { exit !(t >= 9 && t < most) }'
    expect_equal "$status" 1
    # rsync may end with its own code 12 rather than its ssh's 255 when it finishes before it
    # has seen that ssh end, as on a busy machine: the run still dials the server only once,
    # since its master never came up. (Without reuse nothing tells, and the steps that follow
    # dial it once more.)
    printf 'ssh.connect.timeout=3\n' >>"$HOME/.config/velmora/velmora.env"
    write_early_rsync "$TEST_ROOT/bin"
    local before
    use_mode default
    before=$(fleet_silent_accepts frozen)
    PATH="$TEST_ROOT/bin:$PATH" vel install frozen web
    expect_equal "$status $(($(fleet_silent_accepts frozen) - before))" "1 1"
    expect_equal "$(tail -n 1 <<<"$err")" "install failed."
}

# What a network namespace of its own sees when every packet to its server is dropped: one
# line per command, "COMMAND|SECONDS|STATUS|LAST LINE OF STANDARD ERROR".
drop_scenario() {
    cat <<'SCENARIO'
set -u
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"
unset FLEET_DIR
fleet_start dropped >&2 || exit 1
fleet_add_server dropped || exit 1
"$VELMORA_BIN" create-service dropped svc web >/dev/null
"$VELMORA_BIN" install dropped web >/dev/null 2>&1 || exit 1
run_timed() {
    local start end status=0
    start=$(date +%s.%N)
    "$VELMORA_BIN" "$@" >"$TEST_ROOT/drop.out" 2>"$TEST_ROOT/drop.err" </dev/null || status=$?
    end=$(date +%s.%N)
    printf '%s|%s|%s|%s\n' "$*" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')" \
        "$status" "$(tail -n 1 "$TEST_ROOT/drop.err")"
}
# A connection that was up when the traffic stopped: the keep-alives end it.
printf 'SLEEP_IN=start\nSLEEP=30\n' >>"$CFG/servers/dropped/web/service.env"
"$VELMORA_BIN" install dropped web >/dev/null 2>&1 || exit 1
(sleep 2; fleet_drop_port "$(fleet_port dropped)") &
run_timed start dropped web
wait
for cmd in "install dropped web" "start dropped web" "backup dropped web" "server dropped" \
    "list"; do
    run_timed $cmd
done
fleet_stop
SCENARIO
}

@test "a server whose traffic is dropped ends each command within the time-out" {
    [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
    command -v nft >/dev/null || skip "nftables is not installed"
    printf 'ssh.connect.timeout=3\nssh.alive.interval=1\nssh.alive.count=2\n' \
        >>"$HOME/.config/velmora/velmora.env"
    drop_scenario >"$TEST_ROOT/scenario.sh"
    export CFG TEST_ROOT
    fleet_in_new_netns bash "$TEST_ROOT/scenario.sh" >"$TEST_ROOT/results" 2>"$TEST_ROOT/log" ||
        { cat "$TEST_ROOT/log" >&2; return 1; }
    local line cmd took st last
    while IFS='|' read -r cmd took st last; do
        echo "# dropped: $cmd: ${took}s (time-out 3 s, keep-alive 1 s x 2)" >&3
        awk -v t="$took" 'BEGIN { exit !(t < 8) }'
        case $cmd in
        install*) expect_equal "$st|$last" "1|install failed." ;;
        start*) expect_equal "$st|$last" "1|start failed." ;;
        backup*) expect_equal "$st|$last" "1|Is the service installed?" ;;
        *) expect_equal "$st" 0 ;;
        esac
    done <"$TEST_ROOT/results"
    expect_equal "$(wc -l <"$TEST_ROOT/results")" 6
}

@test "an ssh.* value of 0 or below or not a number is one error for a command that connects, and only for it" {
    local env="$HOME/.config/velmora/velmora.env" line key value problem before
    cp "$env" "$TEST_ROOT/velmora.env"
    for line in ssh.connect.timeout=0 ssh.connect.timeout=-5 ssh.alive.interval=0 \
        ssh.alive.count=0 ssh.alive.count=soon ssh.persist.seconds=1e3; do
        key=${line%%=*}
        value=${line#*=}
        local from=1
        [ "$key" = ssh.persist.seconds ] && from=0
        problem="Error: Invalid value for $key in the user configuration (a whole number from $from to 999999): $value"
        cp "$TEST_ROOT/velmora.env" "$env"
        printf '%s\n' "$line" >>"$env"
        before=$(fleet_logins alpha)
        for cmd in "install alpha web" "start alpha web" "backup alpha web" "list" "list --json"; do
            # shellcheck disable=SC2086 # the words of the command
            vel $cmd
            expect_equal "$line $cmd: $status|$err" "$line $cmd: 1|$problem"
        done
        # Nothing reached the server.
        expect_equal "$line: $(fleet_logins alpha)" "$line: $before"
        [ ! -e "$(fleet_base alpha)" ]
        # Help, completion and the local commands still work.
        vel help
        expect_equal "$line help: $status|$err" "$line help: 0|"
        vel autocomplete
        expect_equal "$line autocomplete: $status|$err" "$line autocomplete: 0|"
        expect_contains "$out" "install"
        vel templates
        expect_equal "$line templates: $status|$err" "$line templates: 0|"
        vel create-service alpha svc other
        expect_equal "$line create-service: $status|$err" "$line create-service: 0|"
        rm -rf "$CFG/servers/alpha/other"
    done
}

# --- interrupts -----------------------------------------------------------------------------

# Waits (at most ten seconds) until the server-side script of STEP is gone.
expect_remote_gone() {
    local _
    for _ in $(seq 1 100); do
        [ -z "$(remote_state "$1")" ] && return 0
        sleep 0.1
    done
    expect_equal "$2: $(remote_state "$1")" "$2: "
}

@test "SIGINT, SIGTERM or SIGHUP stops install, backup, restore and start here and on the server, in every mode" {
    every_mode
    local base sig step status mode archive
    base=$(fleet_base alpha)/services/web
    set_var SLEEP=60
    for mode in "${modes[@]}"; do
        use_mode "$mode"
        for sig in INT TERM HUP; do
            # start runs its script in the run's first connection, the master's.
            for step in install backup restore start; do
                sed -i '/^SLEEP_IN=/d' "$CFG/servers/alpha/web/service.env"
                set_var "SLEEP_IN=$step"
                if [ "$step" != install ]; then
                    SLEEP_IN= "$VELMORA_BIN" install alpha web >/dev/null 2>&1
                fi
                local args=("$step" alpha web)
                if [ "$step" = restore ]; then
                    sed -i '/^SLEEP_IN=/d' "$CFG/servers/alpha/web/service.env"
                    "$VELMORA_BIN" backup alpha web >/dev/null 2>&1
                    archive=$(basename "$(find "$CFG/backups" -name '*.tgz' | head -n 1)")
                    set_var "SLEEP_IN=$step"
                    args+=("$archive")
                fi
                rm -f "$base/$step.pid"
                find "$(fleet_base alpha)" -name '*.tgz' -delete 2>/dev/null || true
                echo y >"$TEST_ROOT/answer"
                VELMORA_INPUT="$TEST_ROOT/answer" start_velmora "${args[@]}"
                wait_for_file "$base/$step.pid"
                kill "-$sig" "$VPID"
                status=0
                wait "$VPID" || status=$?
                local what="$mode $sig $step"
                expect_equal "$what: $status" "$what: $((128 + $(kill -l "$sig")))"
                expect_not_contains "$(cat "$TEST_ROOT/err")" "failed."
                expect_not_contains "$(cat "$TEST_ROOT/out")" "Health:"
                expect_not_contains "$(cat "$TEST_ROOT/out")" "Backup created"
                # The script on the server was ended too, whatever the mode.
                expect_remote_gone "$step" "$what"
                if [ "$step" = restore ]; then
                    rm -rf "$CFG/backups"
                else
                    expect_equal "$what: $(ls -A "$CFG/backups" 2>/dev/null)" "$what: "
                    # Nor on the server: the archive name the backup held is gone too.
                    expect_equal "$what: $(find "$(fleet_base alpha)" -name '*.tgz')" "$what: "
                fi
                [ "$mode" = kept ] || nothing_left
            done
        done
        end_kept_masters
        rm -rf "$XDG_RUNTIME_DIR"/velmora-ssh-*
    done
}

# --- remote paths ---------------------------------------------------------------------------

@test "rsync and scp take every remote path literally: [a]b and ab, *, x\\ keep their own files" {
    local i names=(ab '[a]b' '*' 'x\' 'q?') base archive
    base=$(fleet_base alpha)/services
    for i in "${!names[@]}"; do
        "$VELMORA_BIN" create-service alpha svc "${names[$i]}" >/dev/null
        printf 'MARK=%s\n' "$i" >>"$CFG/servers/alpha/${names[$i]}/service.env"
    done
    for i in "${!names[@]}"; do
        vel install alpha "${names[$i]}"
        expect_equal "$i: $status $err" "$i: 0 "
    done
    for i in "${!names[@]}"; do
        expect_equal "$(grep '^MARK=' "$base/${names[$i]}/config/service.env")" "MARK=$i"
        expect_equal "$(ls "$base/${names[$i]}/template" | tr '\n' ' ')" \
            "_default.env backup.sh example install.sh restore.sh start.sh status.sh uninstall.sh "
    done
    for i in "${!names[@]}"; do
        rm -rf "$CFG/backups"
        vel backup alpha "${names[$i]}"
        expect_equal "$i: $status $err" "$i: 0 "
        archive=$(find "$CFG/backups" -name '*.tgz')
        [[ "$(basename "$archive")" == "alpha-_-svc-_-${names[$i]}-_-"*.tgz ]]
        expect_equal "$(tar -xzOf "$archive" ./service.env | grep '^MARK=')" "MARK=$i"
    done
}

# --- connection values ----------------------------------------------------------------------

@test "a ':' or '@' in SSH_USER and an '@' in SSH_HOST are refused before anything runs" {
    local env="$CFG/servers/alpha/server.env" key value
    cp "$env" "$TEST_ROOT/server.env"
    for case in "SSH_USER|$ME@127.0.0.1" "SSH_USER|otherhost.invalid:x" "SSH_HOST|$ME@127.0.0.1"; do
        IFS='|' read -r key value <<<"$case"
        sed "s/^$key=.*/$key=$value/" "$TEST_ROOT/server.env" >"$env"
        vel install alpha web
        expect_equal "$status" 1
        expect_contains "$err" "Failed to parse server environment file: Invalid value for $key: $value"
        [ ! -e "$(fleet_base alpha)" ]
    done
}

@test "an IPv6 literal SSH_HOST works for ssh, scp and rsync" {
    fleet_listen_ipv6 alpha || skip "no sshd on [::1] here"
    sed -i 's/^SSH_HOST=.*/SSH_HOST=::1/' "$CFG/servers/alpha/server.env"
    local before4
    before4=$(fleet_logins alpha)
    vel install alpha web
    expect_equal "$status $err" "0 "
    vel backup alpha web
    expect_equal "$status $err" "0 "
    local archive
    archive=$(find "$CFG/backups" -name '*.tgz')
    vel_input y restore alpha web "$(basename "$archive")"
    expect_equal "$status $err" "0 "
    vel server alpha
    expect_contains "$out" "Status: Online"
    fleet_stop_ipv6 alpha
    # Every connection went to [::1]: the IPv4 server saw none of them.
    expect_equal "$(fleet_logins alpha)" "$before4"
    [ "$(grep -c 'Accepted publickey' "$FLEET_DIR/servers/alpha/sshd6.log")" -ge 4 ]
}

@test "an empty SSH_USER and SSH_PORT leave the user and port to a Host alias of ssh's config" {
    # The alias supplies user and port; nothing else names them.
    {
        printf 'Host velmora-alias\n    HostName 127.0.0.1\n    User %s\n    Port %s\n' \
            "$ME" "$(fleet_port alpha)"
        cat "$FLEET_DIR/ssh_config"
    } >"$TEST_ROOT/alias_config"
    mkdir -p "$TEST_ROOT/alias-bin"
    local tool
    for tool in ssh scp; do
        printf '#!/bin/sh\nexec /usr/bin/%s -F %q "$@"\n' "$tool" "$TEST_ROOT/alias_config" \
            >"$TEST_ROOT/alias-bin/$tool"
        chmod +x "$TEST_ROOT/alias-bin/$tool"
    done
    export PATH="$TEST_ROOT/alias-bin:$PATH"
    printf 'SSH_HOST=velmora-alias\nSSH_USER=\nSSH_PORT=\nVELMORA_DIR=%s\n' "$(fleet_base alpha)" \
        >"$CFG/servers/alpha/server.env"

    vel install alpha web
    expect_equal "$status $err" "0 "
    expect_equal "$(tail -n 1 <<<"$out")" $'Health: \e[32m\u2713\e[0m'
    vel start alpha web
    expect_equal "$status $err" "0 "
    vel backup alpha web
    expect_equal "$status $err" "0 "
    vel_input y restore alpha web "$(basename "$(find "$CFG/backups" -name '*.tgz')")"
    expect_equal "$status $err" "0 "
    vel server alpha
    expect_contains "$out" "Status: Online"
    nothing_left
    # Either one alone.
    local values
    for values in "SSH_USER=$ME|SSH_PORT=" "SSH_USER=|SSH_PORT=$(fleet_port alpha)"; do
        printf 'SSH_HOST=velmora-alias\n%s\n%s\nVELMORA_DIR=%s\n' "${values%|*}" "${values#*|}" \
            "$(fleet_base alpha)" >"$CFG/servers/alpha/server.env"
        vel start alpha web
        expect_equal "$values: $status $err" "$values: 0 "
    done

    # The interactive session too: no USER@, no -p.
    printf 'SSH_HOST=velmora-alias\nSSH_USER=\nSSH_PORT=\nVELMORA_DIR=/v\n' \
        >"$CFG/servers/alpha/server.env"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" >%q\n' "$TEST_ROOT/ssh.args" >"$TEST_ROOT/alias-bin/ssh"
    vel ssh alpha
    expect_equal "$(cat "$TEST_ROOT/ssh.args")" "-tt
velmora-alias
bash"
}

# --- masters kept between runs (opt-in) -----------------------------------------------------

@test "ssh.persist.seconds keeps a master between runs; server NAME never trusts it; a stale one is replaced" {
    export VELMORA_SSH_REUSE=1
    printf 'ssh.persist.seconds=60\n' >>"$HOME/.config/velmora/velmora.env"
    local before
    vel install alpha web
    expect_equal "$status $err" "0 "
    before=$(fleet_logins alpha)
    vel start alpha web
    expect_equal "$status $err" "0 "
    vel status alpha web
    expect_equal "$status $err" "0 "
    # Both ran through the master the install left.
    expect_equal "$(fleet_logins alpha)" "$before"
    [ "$(stat -c %a "$XDG_RUNTIME_DIR"/velmora-ssh-*)" = 700 ]

    # Concurrent runs share it, and none reports a socket that already exists.
    local i
    for i in 1 2 3 4; do
        "$VELMORA_BIN" status alpha web >/dev/null 2>"$TEST_ROOT/err.$i" </dev/null &
    done
    wait
    for i in 1 2 3 4; do expect_equal "$(cat "$TEST_ROOT/err.$i")" ""; done

    # With sshd gone the master still answers, but the online probe does not use it.
    fleet_stop_server alpha
    vel server alpha
    fleet_start alpha
    expect_contains "$out" "Status: Offline"

    # A master that died leaves its socket behind: the next run replaces it silently.
    local socket pid
    socket=$(find "$XDG_RUNTIME_DIR" -type s | head -n 1)
    pid=$(ssh -o ControlPath="$socket" -O check x 2>&1 | sed -n 's/.*pid=\([0-9]*\).*/\1/p')
    kill -9 "$pid"
    [ -S "$socket" ]
    before=$(fleet_logins alpha)
    vel start alpha web
    expect_equal "$status $err" "0 "
    expect_equal "$(($(fleet_logins alpha) - before))" 1

    # The overview's probe, a run's only connection, keeps its master too: the next list
    # connects anew to no server.
    end_kept_masters
    vel list
    expect_equal "$status" 0
    before=$(fleet_logins alpha)
    vel list
    expect_equal "$status" 0
    expect_equal "$(fleet_logins alpha)" "$before"
    end_kept_masters
}

@test "a run killed outright leaves a directory that the next run of the user sweeps" {
    export VELMORA_SSH_REUSE=1
    local base
    base=$(fleet_base alpha)/services/web
    set_var SLEEP=60
    set_var SLEEP_IN=install
    start_velmora install alpha web
    wait_for_file "$base/install.pid"
    kill -9 "$VPID"
    wait "$VPID" || true
    kill -- "-$(ps -o pgid= -p "$(cat "$base/install.pid")" | tr -d ' ')"
    # It is left behind, with its master's socket.
    [ -n "$(find "$XDG_RUNTIME_DIR" -type s)" ]
    # A directory is swept once it is old enough that its run would hold its lock.
    sleep 2
    sed -i '/^SLEEP_IN=/d' "$CFG/servers/alpha/web/service.env"
    vel status alpha web
    expect_equal "$status $err" "0 "
    nothing_left
}

@test "a kept-masters directory another user took first leaves each run its own private one" {
    export VELMORA_SSH_REUSE=1
    printf 'ssh.persist.seconds=60\n' >>"$HOME/.config/velmora/velmora.env"
    local taken
    taken="$XDG_RUNTIME_DIR/velmora-ssh-$(id -u)"
    mkdir -m 755 "$taken"
    local before
    before=$(fleet_logins alpha)
    vel install alpha web
    expect_equal "$status $err" "0 "
    # One connection as ever, and nothing kept or left behind but the taken directory: no
    # master kept in /tmp's directory either (its socket is named by a hash of the login).
    expect_equal "$(($(fleet_logins alpha) - before))" 1
    expect_equal "$(ls -A "$XDG_RUNTIME_DIR")" "velmora-ssh-$(id -u)"
    expect_equal "$(ls -A "$taken")" ""
    local name
    name=$(python3 -c 'import sys
h = 1469598103934665603
for c in sys.argv[1].encode():
    h = ((h ^ c) * 1099511628211) % 2**64
print("%016x" % h)' "$(id -un)@127.0.0.1 $(fleet_port alpha)")
    [ ! -e "/tmp/velmora-ssh-$(id -u)/$name" ]
}

@test "ssh.persist.seconds is how long a kept master stays idle; concurrent runs after it died say nothing" {
    export VELMORA_SSH_REUSE=1
    printf 'ssh.persist.seconds=2\n' >>"$HOME/.config/velmora/velmora.env"
    vel install alpha web
    expect_equal "$status $err" "0 "
    local socket _
    socket=$(find "$XDG_RUNTIME_DIR" -type s | head -n 1)
    [ -S "$socket" ]
    # The default bound was 15 s: with 2 the master is gone well before.
    for _ in $(seq 1 80); do
        [ -S "$socket" ] || break
        sleep 0.1
    done
    [ ! -S "$socket" ]

    # A master that died leaves its socket: runs started at once replace it without a word.
    sed -i 's/^ssh.persist.seconds=.*/ssh.persist.seconds=60/' "$HOME/.config/velmora/velmora.env"
    local i round pid
    for round in 1 2 3; do
        vel status alpha web
        socket=$(find "$XDG_RUNTIME_DIR" -type s | head -n 1)
        pid=$(ssh -o ControlPath="$socket" -O check x 2>&1 | sed -n 's/.*pid=\([0-9]*\).*/\1/p')
        kill -9 "$pid"
        for i in 1 2 3 4 5 6; do
            "$VELMORA_BIN" status alpha web >/dev/null 2>"$TEST_ROOT/err.$i" </dev/null &
        done
        wait
        for i in 1 2 3 4 5 6; do expect_equal "$round $i: $(cat "$TEST_ROOT/err.$i")" "$round $i: "; done
    done
    end_kept_masters
}
