#!/usr/bin/env bats
# The test fleet itself: servers that accept the test key, carry rsync and scp, keep their
# own host keys, and stop when told to.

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
}

teardown() {
    velmora_teardown
}

# True while PID runs: an ended daemon may stay a zombie until init reaps it.
running() {
    local stat
    stat=$(ps -o stat= -p "$1") && [[ "$stat" != Z* ]]
}

@test "each server accepts a login on its own port" {
    [ "$(fleet_port alpha)" != "$(fleet_port beta)" ]
    run ssh -p "$(fleet_port alpha)" "$(id -un)@127.0.0.1" echo alpha
    expect_equal "$status $output" "0 alpha"
    run ssh -p "$(fleet_port beta)" "$(id -un)@127.0.0.1" echo beta
    expect_equal "$status $output" "0 beta"
}

@test "fleet_run passes several words through exactly and one word as a shell line" {
    run fleet_run alpha printf '[%s]' 'a b' '$HOME' '`x`' "it's" "line1
line2"
    expect_equal "$output" "[a b][\$HOME][\`x\`][it's][line1
line2]"
    run fleet_run alpha 'echo one | tr o O'
    expect_equal "$output" "One"
}

@test "sessions start with SHLVL=1, so a remote bash reads no rc files" {
    # bash counts itself in; other login shells pass the value on as sshd set it.
    expected=1
    [ "$(getent passwd "$(id -un)" | cut -d: -f7)" = /bin/bash ] && expected=2
    run fleet_run alpha 'echo "${SHLVL:-unset}"'
    expect_equal "$output" "$expected"
}

@test "rsync mirrors a tree to a server and scp copies a file back" {
    mkdir -p "$TEST_ROOT/src/sub"
    printf 'one\n' >"$TEST_ROOT/src/sub/file"
    base=$(fleet_base beta)
    fleet_run beta mkdir -p "$base"
    run rsync -a -e "ssh -p $(fleet_port beta)" "$TEST_ROOT/src/" "$(id -un)@127.0.0.1:$base/tree/"
    expect_equal "$status $output" "0 "
    run fleet_run beta cat "$base/tree/sub/file"
    expect_equal "$output" "one"
    run scp -P "$(fleet_port beta)" "$(id -un)@127.0.0.1:$base/tree/sub/file" "$TEST_ROOT/back"
    expect_equal "$status" "0"
    expect_equal "$(cat "$TEST_ROOT/back")" "one"
}

@test "an unknown host key is refused" {
    cp "$FLEET_DIR/known_hosts" "$FLEET_DIR/known_hosts.saved"
    grep -v -F "[127.0.0.1]:$(fleet_port alpha) " "$FLEET_DIR/known_hosts.saved" >"$FLEET_DIR/known_hosts" || true
    run ssh -p "$(fleet_port alpha)" "$(id -un)@127.0.0.1" true
    cp "$FLEET_DIR/known_hosts.saved" "$FLEET_DIR/known_hosts"
    expect_equal "$status" "255"
    expect_contains "$output" "Host key verification failed."
}

@test "a server without rsync offers no rsync to its sessions" {
    fleet_start_without_rsync gamma
    run fleet_run gamma 'command -v rsync || echo none; command -v bash base64 >/dev/null && echo tools'
    fleet_stop_server gamma
    expect_equal "$output" "none
tools"
}

@test "a revoked key and a stopped server refuse the login" {
    fleet_start delta epsilon
    fleet_revoke_key delta
    run fleet_run delta true
    expect_equal "$status" "255"
    expect_contains "$output" "Permission denied (publickey)."
    fleet_stop_server epsilon
    run fleet_run epsilon true
    expect_equal "$status" "255"
    expect_contains "$output" "port $(fleet_port epsilon): Connection refused"
    fleet_stop_server delta
}

@test "a stopped server starts again with its host key" {
    fleet_start zeta
    fleet_stop_server zeta
    fleet_start zeta
    run fleet_run zeta echo again
    expect_equal "$status $output" "0 again"
    fleet_stop_server zeta
}

@test "a stopped server whose port was taken meanwhile starts again on another port" {
    fleet_start eta
    local old listener
    old=$(fleet_port eta)
    fleet_stop_server eta
    # Another program takes the port, as another suite's server may between the pick and the
    # bind: sshd starts in the background all the same and only its log says it could not bind.
    python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
open(sys.argv[2], "w").close()
time.sleep(60)' "$old" "$TEST_ROOT/bound" &
    listener=$!
    while [ ! -e "$TEST_ROOT/bound" ]; do sleep 0.05; done
    local started=0
    fleet_start eta || started=$?
    run fleet_run eta echo moved
    kill "$listener"
    wait "$listener" 2>/dev/null || true
    expect_equal "$started|$status $output" "0|0 moved"
    [ "$(fleet_port eta)" != "$old" ]
    fleet_stop_server eta
}

@test "fleet_add_server points a new server at its sshd" {
    init_config
    fleet_add_server alpha
    expect_equal "$(cat "$CFG/servers/alpha/server.env")" "SSH_HOST=127.0.0.1
SSH_USER=$(id -un)
SSH_PORT=$(fleet_port alpha)

VELMORA_DIR=$(fleet_base alpha)"
    fleet_add_dead_server ghost
    port=$(sed -n 's/^SSH_PORT=//p' "$CFG/servers/ghost/server.env")
    run ssh -p "$port" "$(id -un)@127.0.0.1" true
    expect_contains "$output" "Connection refused"
}

@test "fleet_stop stops every sshd it started and removes its files" {
    (
        export FLEET_ROOT="$TEST_ROOT/fleet"
        unset FLEET_DIR
        fleet_start one two
        pids="$(cat "$FLEET_DIR"/servers/*/sshd.pid)"
        dir=$FLEET_DIR
        fleet_stop
        for pid in $pids; do
            if running "$pid"; then exit 1; fi
        done
        [ ! -e "$dir" ]
        [[ ":$PATH:" != *":$dir/bin:"* ]]
    )
}

@test "a plain strict-mode script can drive the fleet" {
    run env -u FLEET_DIR FLEET_ROOT="$TEST_ROOT/fleet" bash -euo pipefail -c '
        source "$VELMORA_SOURCE/tests/fleet/fleet.bash"
        fleet_start solo
        fleet_run solo echo reached
        fleet_stop_server solo
        fleet_stop_server solo
        fleet_stop
        fleet_stop
        echo stopped'
    expect_equal "$status $output" "0 reached
stopped"
    expect_equal "$(ls "$TEST_ROOT/fleet")" ""
}

@test "a delayed fleet puts its servers behind a link of the chosen round trip" {
    local reason
    reason=$(fleet_link_supported) || skip "$reason"
    (
        fleet_forget
        export FLEET_ROOT="$TEST_ROOT/fleet"
        trap fleet_stop EXIT
        fleet_start_delayed 40 far near
        expect_equal "$(fleet_run far echo reached)" reached
        expect_equal "$(fleet_run near 'echo "${SSH_CONNECTION%% *}"')" 127.0.2.1
        # A delay line is never faster than its delay: a link that adds nothing fails here.
        awk -v t="$(fleet_link_rtt_ms far)" 'BEGIN { exit !(t >= 40) }'
        fleet_link_set_rtt 90
        awk -v t="$(fleet_link_rtt_ms near)" 'BEGIN { exit !(t >= 90) }'
        # A later start joins the same link.
        fleet_start_delayed 90 third
        expect_equal "$(fleet_run third echo joined)" joined
    )
}

@test "fleet_stop ends the link's processes and removes its namespaces" {
    local reason
    reason=$(fleet_link_supported) || skip "$reason"
    (
        export FLEET_ROOT="$TEST_ROOT/fleet"
        fleet_forget
        fleet_start_delayed 0 one
        dir=$FLEET_DIR
        pids="$(cat "$dir"/servers/*/sshd.pid "$dir"/link/*.pid)"
        namespaces="$(cat "$dir"/link/*.netns)"
        fleet_stop
        for pid in $pids; do
            if running "$pid"; then exit 1; fi
        done
        for ns in $namespaces; do
            if ip netns list | grep -q -w -F "$ns"; then exit 1; fi
        done
        [ ! -e "$dir" ]
        [[ ":$PATH:" != *":$dir/bin:"* ]]
    )
}

@test "a fleet that has servers on the loopback refuses a delayed link" {
    run fleet_start_delayed 10 late
    expect_equal "$status" 1
    expect_equal "$output" "fleet: the fleet already has servers on 127.0.0.1; a delayed link needs a fleet of its own"
}
