#!/usr/bin/env bats
# The command runners against real servers: what a template script receives after the
# local shell, ssh, the server's login shell and two bash layers; hostile names that stay
# names; and the failures of an unreachable server and a refused login.
#
# The program has no command that hands arbitrary arguments to a template script, so these
# cases call the runners through the test-only driver built beside velmora.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

DRIVER="$(dirname "$VELMORA_BIN")/velmora_remote_driver"
# A service name that is a plain name, yet full of what a shell would act on.
HOSTILE='we ird"$(touch canary)`touch canary`'"'"'\;touch canary;$HOME'
# One that needs no quote to end first: expansions inside it would run as they stand.
EXPANDING='x$(touch canary)`touch canary`${HOME}'

setup_file() {
    [ -x "$DRIVER" ] || {
        echo "the remote driver is not built: $DRIVER" >&2
        return 1
    }
    fleet_start srv refuser
    fleet_revoke_key refuser
    make_probe_template "$BATS_FILE_TMPDIR/probe"
    put_template srv probe
    put_template srv "$HOSTILE"
    put_template srv "$EXPANDING"
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    init_config
    fleet_add_server srv
    mkdir -p "$CFG/templates"
    cp -r "$BATS_FILE_TMPDIR/probe" "$CFG/templates/probe"
    add_probe_service srv probe
    cd "$TEST_ROOT"
}

teardown() {
    velmora_teardown
}

# A template whose scripts report exactly what they were given.
make_probe_template() {
    mkdir -p "$1"
    cat >"$1/args.sh" <<'EOF'
#!/bin/bash
printf 'argc=%s\n' "$#"
for arg in "$@"; do
    printf '[%s]\n' "$arg"
done
printf 'pwd=%s\n' "$PWD"
printf 'CONFIG_PATH=%s\nSERVER=%s\nSERVICE=%s\n' "$CONFIG_PATH" "$SERVER" "$SERVICE"
printf 'WELCOME=%s\nDEFAULT_ONLY=%s\n' "$WELCOME" "$DEFAULT_ONLY"
EOF
    cat >"$1/fail.sh" <<'EOF'
#!/bin/bash
echo "failing on purpose"
exit 3
EOF
    printf 'WELCOME=from the template\nDEFAULT_ONLY=yes\n' >"$1/_default.env"
}

# Copies the probe template into service NAME's template directory on SERVER.
put_template() {
    local dir
    dir="$(fleet_base "$1")/services/$2/template"
    fleet_run "$1" mkdir -p "$dir"
    tar -C "$BATS_FILE_TMPDIR/probe" -cf - . | fleet_run "$1" tar -C "$dir" -xf -
}

add_probe_service() {
    mkdir -p "$CFG/servers/$1/$2"
    printf 'TEMPLATE=probe\nWELCOME=hello $SERVICE\n' >"$CFG/servers/$1/$2/service.env"
}

# Runs the driver as vel runs velmora: $out, $err, $status.
drive() {
    capture "$DRIVER" "$@"
}

@test "every argument reaches the script byte for byte as one argument" {
    local tricky='it'"'"'s "double" $HOME `id` \back $(id) ; | & *'
    drive template srv probe args "inner  spaces" "$tricky" "line one
line two" '"quoted"' '  padded  ' '' '*'
    expect_equal "$err" ""
    expect_equal "$status" "0"
    base=$(fleet_base srv)
    expect_equal "$out" "argc=7
[inner  spaces]
[$tricky]
[line one
line two]
[quoted]
[padded]
[]
[*]
pwd=$base/services/probe/template
CONFIG_PATH=$base/services/probe/config
SERVER=srv
SERVICE=probe
WELCOME=hello probe
DEFAULT_ONLY=yes"
}

@test "capturing appends the script's output and stderr; silent discards it" {
    drive template-capture srv probe fail
    expect_equal "$status $out" "1 kept:failing on purpose"
    drive template-silent srv probe fail
    expect_equal "$status $out $err" "1  "
    drive template-silent srv probe args x
    expect_equal "$status $out $err" "0  "
}

@test "a hostile service name stays one name on both sides" {
    base=$(fleet_base srv)
    for name in "$HOSTILE" "$EXPANDING"; do
        add_probe_service srv "$name"
        drive template srv "$name" args "$name"
        expect_equal "$err" ""
        expect_equal "$status" "0"
        expect_equal "$out" "argc=1
[$name]
pwd=$base/services/$name/template
CONFIG_PATH=$base/services/$name/config
SERVER=srv
SERVICE=$name
WELCOME=hello $name
DEFAULT_ONLY=yes"
    done
    expect_no_canary srv
}

@test "a run directory with hostile characters survives the local and the remote shell" {
    dir="$(fleet_base srv)/services/$HOSTILE/template"
    drive ssh-capture srv "$dir" 'pwd; ls args.sh'
    expect_equal "$status $out" "0 kept:$dir
args.sh"
    drive ssh srv "$dir" 'test -f args.sh'
    expect_equal "$status $out $err" "0  "
    drive ssh srv "$dir" 'test -f missing'
    expect_equal "$status" "1"
    expect_no_canary srv
}

@test "the existence tests take every path literally" {
    base=$(fleet_base srv)
    dir="$base/services/$HOSTILE"
    fleet_run srv mkdir -p "$base/spaced dir"
    fleet_run srv touch "$base/spaced dir/a file" "$base/*"
    drive dir-exists srv "$dir/template"
    expect_equal "$status" "0"
    drive dir-exists srv "$dir/template/args.sh"
    expect_equal "$status" "1"
    drive file-exists srv "$dir/template/args.sh"
    expect_equal "$status" "0"
    drive file-exists srv "$dir/template"
    expect_equal "$status $out $err" "1  "
    drive items-exist srv "$dir" "$base/spaced dir/a file"
    expect_equal "$status $out $err" "0  "
    drive items-exist srv "$base/spaced dir" "$base/*"
    expect_equal "$status" "0"
    drive items-exist srv
    expect_equal "$status" "0"
    expect_no_canary srv
}

@test "missing items are named by their last path component" {
    base=$(fleet_base srv)
    drive items-exist srv "$base/services/probe/" "$base/services/probe/template/args.sh" \
        "$base/services/probe/none.tar"
    expect_equal "$status $out" "1 "
    expect_equal "$err" "Error: Required items not found on remote server:  args.sh none.tar "
}

@test "an unreachable server gives false with ssh's own message" {
    fleet_add_dead_server ghost
    add_probe_service ghost probe
    port=$(sed -n 's/^SSH_PORT=//p' "$CFG/servers/ghost/server.env")
    # ssh ends its own messages with a carriage return before the newline.
    refused="ssh: connect to host 127.0.0.1 port $port: Connection refused"$'\r'
    drive dir-exists ghost /tmp
    expect_equal "$status $out" "1 "
    expect_equal "$err" "$refused"
    drive template-silent ghost probe args
    expect_equal "$status $out $err" "1  $refused"
    drive template-capture ghost probe args
    expect_equal "$status $out $err" "1 kept:$refused "
}

@test "a refused login gives false with ssh's own message" {
    fleet_add_server refuser
    add_probe_service refuser probe
    denied="$(id -un)@127.0.0.1: Permission denied (publickey)."$'\r'
    drive file-exists refuser /etc/hostname
    expect_equal "$status $out $err" "1  $denied"
    drive template refuser probe args
    expect_equal "$status $out $err" "1  $denied"
}

@test "an unsafe ssh target is refused before anything runs" {
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=-oProxyCommand=touch canary\nSSH_PORT=%s\nVELMORA_DIR=/x\n' \
        "$(fleet_port srv)" >"$CFG/servers/srv/server.env"
    vel ssh srv
    expect_equal "$status" "1"
    expect_equal "$err" "Failed to parse server environment file: Invalid value for SSH_USER: -oProxyCommand=touch canary
Error: Invalid server environment file: srv"
    expect_no_canary srv
}
