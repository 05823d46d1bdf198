#!/usr/bin/env bats
# What each command costs on the wire: the logins (new connections, each a key exchange) and
# the sessions (every command, copy and file transfer run on the server, each a few round
# trips of its own) that the server's sshd records; the same behind a slow link.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

# Each command run against server s1 with 4 installed services of the template below:
# "command|logins with connection reuse|sessions". Without reuse every session is a login of
# its own. A change that saves a session lowers its number here.
COSTS=(
    # one rsync of the template and config, one line with install.sh and the health check
    "install s1 svc|1|2"
    # one line with the readiness tests and start.sh
    "start s1 svc|1|1"
    # one line with the readiness tests, the remote backups directory, the archive's name
    # reserved, backup.sh and an empty archive dropped; the archive fetched with scp
    "backup s1 svc|1|2"
    # one rsync of all four services, one line with each install.sh and health check in turn
    "install s1|1|2"
)

setup_file() {
    fleet_start s1
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    init_config
    write_template "$CFG/templates/svc"
    # The counts are those of one master per run: a master kept from an earlier command
    # would make no login at all.
    sed -i '/^ssh.persist.seconds=/d' "$HOME/.config/velmora/velmora.env"
}

teardown() {
    velmora_teardown
}

# A template whose scripts print their step; backup.sh writes a real archive.
write_template() {
    local t=$1 step
    mkdir -p "$t/example"
    for step in install start status backup restore; do
        printf '#!/bin/bash\necho "%s $SERVICE"\n' "$step" >"$t/$step.sh"
    done
    # shellcheck disable=SC2016 # the script's own text
    echo 'tar -czf "$1" -C "$CONFIG_PATH" .' >>"$t/backup.sh"
    printf 'TEMPLATE=svc\n' >"$t/example/service.env"
    : >"$t/_default.env"
}

# Adds the fleet's server s1 with the services svc, two, three and four, all installed.
add_s1() {
    local svc
    rm -rf "$(fleet_base s1)"
    fleet_add_server s1
    for svc in svc two three four; do
        "$VELMORA_BIN" create-service s1 svc "$svc" >/dev/null
    done
    vel install s1
    expect_equal "$status" 0
}

# Waits until the clock starts a new second: a backup named in the second of the one before
# it would find its name taken and try again, a session more.
next_second() {
    local now
    now=$(date +%s)
    while [ "$(date +%s)" = "$now" ]; do sleep 0.02; done
}

# Runs every command of COSTS with each VELMORA_SSH_REUSE value given and checks what s1's
# sshd recorded for each.
check_costs() {
    local row cmd logins sessions reuse l s
    for reuse in "$@"; do
        for row in "${COSTS[@]}"; do
            IFS='|' read -r cmd logins sessions <<<"$row"
            [ "$reuse" = 1 ] || logins=$sessions
            [[ "$cmd" != backup* ]] || next_second
            l=$(fleet_logins s1)
            s=$(fleet_sessions s1)
            # shellcheck disable=SC2086 # the command line is its words
            VELMORA_SSH_REUSE=$reuse vel $cmd
            expect_equal "$status $cmd" "0 $cmd"
            expect_equal "reuse=$reuse $cmd: $(($(fleet_logins s1) - l)) logins" \
                "reuse=$reuse $cmd: $logins logins"
            expect_equal "reuse=$reuse $cmd: $(($(fleet_sessions s1) - s)) sessions" \
                "reuse=$reuse $cmd: $sessions sessions"
        done
    done
}

@test "each command makes the logins and sessions its row of the table says" {
    add_s1
    check_costs 1 0
}

@test "behind a slow link each command makes the same logins and sessions" {
    local reason
    reason=$(fleet_link_supported) || skip "$reason"
    (
        fleet_forget
        export FLEET_ROOT="$TEST_ROOT/far"
        trap fleet_stop EXIT
        fleet_start_delayed 20 s1
        add_s1
        # The server sees the client's end of the link, not the loopback.
        expect_equal "$(fleet_run s1 'echo "${SSH_CONNECTION%% *}"')" 127.0.2.1
        # Without reuse each session is a login whatever the link: once is enough for that.
        check_costs 1
    )
}
