#!/usr/bin/env bats
# A server's VELMORA_DIR must be an absolute path: an empty, relative or "~" one would be made
# literally by the quoted mkdir and then expanded by rsync, so nothing runs on that server.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start alpha
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    init_config
    local t="$CFG/templates/svc"
    mkdir -p "$t/example"
    printf 'echo "install $SERVICE"\n' >"$t/install.sh"
    printf 'true\n' >"$t/status.sh"
    printf 'tar -czf "$1" -C "$CONFIG_PATH" .\n' >"$t/backup.sh"
    printf 'TEMPLATE=svc\n' >"$t/example/service.env"
    : >"$t/_default.env"
    fleet_add_server alpha
    "$VELMORA_BIN" create-service alpha svc web >/dev/null
}

teardown() {
    velmora_teardown
}

# Writes alpha's server.env with VELMORA_DIR=$1.
base_dir() {
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=%s\nSSH_PORT=%s\nVELMORA_DIR=%s\n' \
        "$(id -un)" "$(fleet_port alpha)" "$1" >"$CFG/servers/alpha/server.env"
}

@test "a VELMORA_DIR that is not absolute stops every command that would run on the server" {
    local dir command sessions
    for dir in "~/.velmora" "velmora" "./v" ""; do
        base_dir "$dir"
        for command in "install alpha web" "install alpha" "status alpha web" "uninstall alpha web" \
            "backup alpha web"; do
            sessions=$(fleet_sessions alpha)
            # shellcheck disable=SC2086 # the command line is its words
            vel $command
            expect_equal "$command [$dir]: $err|$status" \
                "$command [$dir]: Error: VELMORA_DIR must be an absolute path on the server: $dir|1"
            expect_equal "$command [$dir]: $(fleet_sessions alpha)" "$command [$dir]: $sessions"
        done
    done
}

@test "list leaves such a server's row blank with that reason; server NAME still shows the file" {
    base_dir "~/.velmora"
    vel list
    expect_equal "$status" 0
    expect_contains "$err" "Warning: alpha: VELMORA_DIR must be an absolute path on the server: ~/.velmora"
    vel server alpha
    expect_contains "$out" "~/.velmora"
    expect_contains "$err" "VELMORA_DIR must be an absolute path on the server: ~/.velmora"
}

@test "create-server writes an absolute base directory" {
    USER=someone vel create-server beta
    expect_equal "$(sed -n 5p "$CFG/servers/beta/server.env")" "VELMORA_DIR=/home/someone/.velmora"
}
