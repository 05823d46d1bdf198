#!/usr/bin/env bats
# Jump hosts: SSH_PROXY_JUMP in server.env reaches the server through another one for every
# ssh, scp and rsync, and an ssh_config alias with an empty SSH_USER and SSH_PORT may do the
# same with its own ProxyJump.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start alpha bastion
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    rm -rf "$(fleet_base alpha)"
    init_config
    ME=$(id -un)
    write_jump_template "$CFG/templates/svc"
    fleet_add_server alpha
    "$VELMORA_BIN" create-service alpha svc web >/dev/null
}

teardown() {
    velmora_teardown
}

write_jump_template() {
    local t=$1
    mkdir -p "$t/example"
    printf 'echo "install $SERVICE"\n' >"$t/install.sh"
    printf 'echo "start $SERVICE"\n' >"$t/start.sh"
    printf 'true\n' >"$t/status.sh"
    printf 'tar -czf "$1" -C "$CONFIG_PATH" .\n' >"$t/backup.sh"
    printf 'tar -xzf "$1" -C "$CONFIG_PATH"\n' >"$t/restore.sh"
    printf 'TEMPLATE=svc\n' >"$t/example/service.env"
    : >"$t/_default.env"
}

# Runs install, start, backup and restore of alpha's web; each must succeed.
every_kind_of_connection() {
    vel install alpha web
    expect_equal "$status $err" "0 " || return 1
    vel start alpha web
    expect_equal "$status $err" "0 " || return 1
    vel backup alpha web
    expect_equal "$status $err" "0 " || return 1
    vel_input y restore alpha web "$(basename "$(find "$CFG/backups" -name '*.tgz' | head -1)")"
    expect_equal "$status $err" "0 "
}

@test "SSH_PROXY_JUMP takes every ssh, scp and rsync of the server through the jump host" {
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nSSH_PORT=%s\nSSH_PROXY_JUMP=%s@127.0.0.1:%s\nVELMORA_DIR=%s\n' \
        "$ME" "$(fleet_port alpha)" "$ME" "$(fleet_port bastion)" "$(fleet_base alpha)" \
        >"$CFG/servers/alpha/server.env"
    local before
    before=$(fleet_logins bastion)
    VELMORA_SSH_REUSE=0 every_kind_of_connection
    # Without reuse every connection is a login of its own, each through the jump host.
    [ "$(fleet_logins bastion)" -ge $((before + 6)) ]
    vel server alpha
    expect_contains "$out" "Status: Online"
}

@test "an SSH_PROXY_JUMP that could change the ssh line is refused when server.env is read" {
    local value
    for value in "-oProxyCommand=touch x" "a b" 'h;id' "\$(id)"; do
        printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nSSH_PORT=%s\nSSH_PROXY_JUMP=%s\nVELMORA_DIR=/v\n' \
            "$ME" "$(fleet_port alpha)" "$value" >"$CFG/servers/alpha/server.env"
        vel start alpha web
        expect_equal "$status" 1
        expect_contains "$err" "Invalid value for SSH_PROXY_JUMP: $value"
    done
}

@test "an ssh_config alias with its own ProxyJump works with an empty SSH_USER and SSH_PORT" {
    {
        printf 'Host velmora-alias\n    HostName 127.0.0.1\n    User %s\n    Port %s\n' \
            "$ME" "$(fleet_port alpha)"
        printf '    ProxyJump %s@127.0.0.1:%s\n' "$ME" "$(fleet_port bastion)"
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
    local before
    before=$(fleet_logins bastion)
    every_kind_of_connection
    [ "$(fleet_logins bastion)" -gt "$before" ]
}
