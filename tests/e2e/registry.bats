#!/usr/bin/env bats
# The server registry (scan, shadowing, invalid servers), create-server, the overview with no
# servers, and the program side of completion.

load helpers

setup() {
    velmora_setup
    SYS=$VELMORA_SYSTEM_TEMPLATES
}

teardown() {
    velmora_teardown
}

# Initialises the first config directory ($CFG) and a second one ($CFG2), both canonical.
init_two_configs() {
    init_config
    CFG=$(realpath "$CFG")
    CFG2=$(realpath -m "$TEST_ROOT/cfg2")
    mkdir -p "$CFG2"
    "$VELMORA_BIN" init "$CFG2" >/dev/null
}

valid_server() {
    write_server "$1" "$2" "SSH_HOST=$2.example" SSH_USER=op SSH_PORT=22 VELMORA_DIR=/srv/velmora
}

sorted() {
    printf '%s\n' "$1" | LC_ALL=C sort
}

# The overview table holding its header row only.
empty_overview() {
    local g=$'\e[90m' c=$'\e[1;36m' w=$'\e[1;37m' r=$'\e[0m'
    local full="+---------------------------------+"
    local joint="+------+---------+--------+-------+"
    printf '%s\n' "$g$full" \
        "|$w       All Velmora Servers       $r$g|" \
        "$full" \
        "|$c Name $r$g|$c$c Address $r$g|$c$c Health $r$g|$c$c Ports $r$g|" \
        "$joint" \
        "$joint$r"
}

@test "create-server writes the default server.env and the agent service, and the server is valid at once" {
    use_builtin_templates
    init_two_configs
    rm -rf "$CFG/servers"
    export USER=bob
    vel create-server alpha
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$out" "Config directories: [$CFG] [$CFG2] 
Server created successfully: alpha
Please complete the installation:
1) edit the server configuration: velmora edit alpha
2) test ssh is working:           velmora ssh alpha
3) install velmora-agent:       velmora install alpha velmora-agent"
    expect_equal "$(cat "$CFG/servers/alpha/server.env"; echo .)" "SSH_HOST=alpha
SSH_USER=bob
SSH_PORT=22

VELMORA_DIR=/home/bob/.velmora
."
    grep -qx 'TEMPLATE=velmora-agent' "$CFG/servers/alpha/velmora-agent/service.env"
    [ ! -e "$CFG2/servers/alpha" ]

    vel autocomplete install
    expect_equal "$out" "alpha"
    expect_equal "$err" ""
    vel autocomplete install alpha
    expect_equal "$out" "velmora-agent"
}

@test "create-server ends its message with an empty line" {
    use_builtin_templates
    init_config
    "$VELMORA_BIN" create-server alpha >"$TEST_ROOT/raw"
    expect_equal "$(tail -c 3 "$TEST_ROOT/raw" | od -An -c | tr -d ' ')" 't\n\n'
}

@test "create-server refuses a name any config directory holds, and creates nothing" {
    use_builtin_templates
    init_two_configs
    valid_server "$CFG2" alpha
    vel create-server alpha
    expect_equal "$status" 1
    expect_equal "$out" "Config directories: [$CFG] [$CFG2] "
    expect_equal "$err" "Error: Server name already exists: alpha
Current server path: $CFG2/servers/alpha"
    [ ! -e "$CFG/servers/alpha" ]
    expect_equal "$(cat "$CFG2/servers/alpha/server.env")" "SSH_HOST=alpha.example
SSH_USER=op
SSH_PORT=22
VELMORA_DIR=/srv/velmora"
}

@test "create-server without USER takes the login name of the user id" {
    use_builtin_templates
    init_config
    CFG=$(realpath "$CFG")
    local me
    me=$(id -un)
    for setting in "-u USER" "USER="; do
        rm -rf "$CFG/servers"
        # shellcheck disable=SC2086 # the setting is env's words
        capture env $setting "$VELMORA_BIN" create-server alpha
        expect_equal "$err|$status" "|0"
        expect_contains "$out" "Server created successfully: alpha"
        expect_equal "$(sed -n 2p "$CFG/servers/alpha/server.env")" "SSH_USER=$me"
        local home=/home/$me
        [ "$me" != root ] || home=/root
        expect_equal "$(sed -n 5p "$CFG/servers/alpha/server.env")" "VELMORA_DIR=$home/.velmora"
    done
}

@test "create-server puts root's base directory under /root" {
    use_builtin_templates
    init_config
    CFG=$(realpath "$CFG")
    capture env USER=root "$VELMORA_BIN" create-server alpha
    expect_equal "$err|$status" "|0"
    expect_equal "$(sed -n 2p "$CFG/servers/alpha/server.env")" "SSH_USER=root"
    expect_equal "$(sed -n 5p "$CFG/servers/alpha/server.env")" "VELMORA_DIR=/root/.velmora"
}

@test "create-server refuses, making nothing, when no login name can be found" {
    [ "$(id -u)" -eq 0 ] || skip "needs root to run as a user id without a password entry"
    command -v setpriv >/dev/null || skip "setpriv is not installed"
    local uid=54321
    ! getent passwd "$uid" >/dev/null || skip "user id $uid has a password entry here"
    use_builtin_templates
    init_config
    CFG=$(realpath "$CFG")
    chmod -R a+rwX "$TEST_ROOT"
    local before
    before=$(tree_of)
    for _ in 1 2; do
        capture env -u USER setpriv --reuid="$uid" --regid="$uid" --clear-groups \
            "$VELMORA_BIN" create-server alpha
        expect_equal "$err|$status" "Error: The environment variable USER is not set|1"
        expect_equal "$(tree_of)" "$before"
    done
}

@test "the create commands refuse an empty operand as a missing one, making nothing" {
    use_builtin_templates
    init_config
    CFG=$(realpath "$CFG")
    local line="Config directories: [$CFG] " before
    "$VELMORA_BIN" create-server alpha >/dev/null
    before=$(tree_of)
    # Operands (blank-separated, '' for an empty one) | error
    local cases=(
        "create-server ''|Error: create-server requires a server name"
        "create-template ''|Error: create-template requires a template name"
        "create-service '' example-nginx web|Error: not enough arguments.
velmora create-service server template service"
        "create-service alpha '' web|Error: not enough arguments.
velmora create-service server template service"
        "create-service alpha example-nginx ''|Error: not enough arguments.
velmora create-service server template service"
    )
    local case words
    for case in "${cases[@]}"; do
        eval "words=(${case%%|*})"
        USER=bob vel "${words[@]}"
        expect_equal "$out|$err|$status" "$line|${case#*|}|1"
        expect_equal "$(tree_of)" "$before"
    done
}

@test "a server in two config directories is listed twice, both times from the first" {
    init_two_configs
    valid_server "$CFG" alpha
    # Never read: the first config directory supplies alpha's server.env.
    write_server "$CFG2" alpha "SSH_HOST=second"
    vel autocomplete install
    expect_equal "$out" "alpha
alpha"
    expect_equal "$err" ""
}

@test "a broken server.env shadowing a good one makes both entries invalid" {
    init_two_configs
    write_server "$CFG" alpha SSH_HOST=h SSH_USER=u VELMORA_DIR=/v
    valid_server "$CFG2" alpha
    local report="Variables identified in the file:
    SSH_HOST
    SSH_USER
    VELMORA_DIR
Failed to parse server environment file: Missing required variable: SSH_PORT"
    vel autocomplete install
    expect_equal "$out" ""
    expect_equal "$err" "$report
Error: Invalid server environment file: $CFG/servers/alpha
$report
Error: Invalid server environment file: $CFG2/servers/alpha"
}

@test "invalid servers are left out of the registry with their messages" {
    init_config
    CFG=$(realpath "$CFG")
    local cases=(
        "SSH_HOST=h SSH_USER=u VELMORA_DIR=/v|Variables identified in the file:
    SSH_HOST
    SSH_USER
    VELMORA_DIR
Failed to parse server environment file: Missing required variable: SSH_PORT"
        "SSH_USER=u VELMORA_DIR=/v|Variables identified in the file:
    SSH_USER
    VELMORA_DIR
Failed to parse server environment file: Missing required variable: SSH_HOST"
        "SSH_HOST=h SSH_USER=u SSH_PORT=22x VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_PORT: 22x"
        "SSH_HOST=h SSH_USER=u SSH_PORT=0 VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_PORT: 0"
        "SSH_HOST=h SSH_USER=u SSH_PORT=65536 VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_PORT: 65536"
        "SSH_HOST=-oProxyCommand=x SSH_USER=u SSH_PORT=22 VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_HOST: -oProxyCommand=x"
        "SSH_HOST=h SSH_USER=-lroot SSH_PORT=22 VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_USER: -lroot"
        "SSH_HOST=h;id SSH_USER=u SSH_PORT=22 VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_HOST: h;id"
        "SSH_HOST=h SSH_USER=u<x SSH_PORT=22 VELMORA_DIR=/v|Failed to parse server environment file: Invalid value for SSH_USER: u<x"
    )
    local case lines expected
    valid_server "$CFG" alpha
    for case in "${cases[@]}"; do
        lines=${case%%|*}
        expected=${case#*|}
        # shellcheck disable=SC2086 # the case's lines are blank-separated
        write_server "$CFG" beta $lines
        vel autocomplete install
        expect_equal "$out" "alpha"
        expect_equal "$err" "$expected
Error: Invalid server environment file: $CFG/servers/beta"
    done
}

@test "scan skips plain files silently, reports a directory without server.env and a control byte in a name" {
    init_config
    CFG=$(realpath "$CFG")
    valid_server "$CFG" alpha
    echo notes >"$CFG/servers/notes.txt"
    mkdir "$CFG/servers/gamma"
    vel autocomplete install
    expect_equal "$out" "alpha"
    expect_equal "$err" "Server environment file not found: $CFG/servers/gamma/server.env
Error: Invalid server environment file: $CFG/servers/gamma"

    rmdir "$CFG/servers/gamma"
    valid_server "$CFG" $'bad\x01name'
    vel autocomplete install
    expect_equal "$out" "alpha"
    expect_equal "$err" "Warning: Skipping server with invalid name: $CFG/servers/"$'bad\x01name'
}

@test "a config directory without servers contributes nothing and prints nothing" {
    init_two_configs
    rm -rf "$CFG/servers" "$CFG2/servers"
    valid_server "$CFG2" beta
    vel autocomplete install
    expect_equal "$out" "beta"
    expect_equal "$err" ""
}

@test "server NAME for an invalid server prints its messages, runs nothing and exits 1" {
    init_config
    CFG=$(realpath "$CFG")
    mkdir -p "$TEST_ROOT/bin"
    printf '#!/bin/sh\necho "$@" >>"%s/ssh.log"\n' "$TEST_ROOT" >"$TEST_ROOT/bin/ssh"
    chmod +x "$TEST_ROOT/bin/ssh"
    export PATH="$TEST_ROOT/bin:$PATH"
    local cases=(
        "beta|SSH_HOST=h SSH_USER=u SSH_PORT=22x VELMORA_DIR=/v||Failed to parse server environment file: Invalid value for SSH_PORT: 22x"
        "beta|SSH_HOST=-oProxyCommand=touch SSH_USER=u SSH_PORT=22 VELMORA_DIR=/v||Failed to parse server environment file: Invalid value for SSH_HOST: -oProxyCommand=touch"
        "beta|SSH_HOST=h VELMORA_DIR=/v|Variables identified in the file:
    SSH_HOST
    VELMORA_DIR|Failed to parse server environment file: Missing required variable: SSH_USER"
        "nosuch|||Server environment file not found: "
    )
    local case name lines stdout stderr
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' name lines stdout stderr <<<"$case" || true
        stderr=${stderr%$'\n'}
        rm -rf "$CFG/servers/beta"
        # shellcheck disable=SC2086 # the case's lines are blank-separated
        [ -z "$lines" ] || write_server "$CFG" "$name" $lines
        vel server "$name"
        expect_equal "$status" 1
        expect_equal "$out" "Config directories: [$CFG] ${stdout:+
$stdout}"
        expect_equal "$err" "$stderr
Error: Invalid server environment file: $name"
    done
    [ ! -e "$TEST_ROOT/ssh.log" ]
}

@test "names that are not plain are refused before anything is touched" {
    use_builtin_templates
    init_config
    CFG=$(realpath "$CFG")
    local before name
    before=$(find "$TEST_ROOT" | sort)
    for name in .. . ../evil a/b /abs $'tab\there' $'del\x7f'; do
        vel create-server "$name"
        expect_equal "$status" 1
        expect_equal "$out" "Config directories: [$CFG] "
        expect_equal "$err" "Error: Invalid server name: $name"
        vel server "$name"
        expect_equal "$status" 1
        expect_equal "$err" "Error: Invalid server name: $name"
    done
    expect_equal "$(find "$TEST_ROOT" | sort)" "$before"
}

@test "completion offers nothing for typed words that are not plain names" {
    make_template "$SYS" web install.sh
    init_config
    valid_server "$CFG" alpha
    add_service alpha shop web
    mkdir -p "$CFG/backups"
    touch "$CFG/backups/alpha-_-web-_-shop-_-2025-03-07_14-05-09.tgz"
    local words
    for words in "install .." "install alpha/." "install ../cfg/servers/alpha" \
        "create-service alpha/." "restore alpha shop/." "restore ../cfg/servers/alpha shop" \
        $'install al\x01pha'; do
        # shellcheck disable=SC2086 # each case is blank-separated words
        vel autocomplete $words
        expect_equal "$out" ""
        expect_equal "$err" ""
    done
}

@test "completion answers one typed word with the servers, whatever the word" {
    init_config
    valid_server "$CFG" alpha
    valid_server "$CFG" beta
    local word
    for word in a/b .. . /abs '' $'x\x01y' 'x y' '$(touch PWNED)'; do
        vel autocomplete "$word"
        expect_equal "$(sorted "$out")|$err|$status" "alpha
beta||0"
    done
    [ ! -e PWNED ]
}

@test "completion answers each position with its candidates" {
    make_template "$SYS" web install.sh status.sh edit.sh _hidden.sh notes.txt
    make_template "$SYS" db install.sh backup.sh restore.sh
    init_config
    valid_server "$CFG" alpha
    valid_server "$CFG" beta
    add_service alpha shop web
    add_service alpha store db
    add_service beta blog web
    mkdir -p "$CFG/backups"
    touch "$CFG/backups/beta-_-web-_-blog-_-2025-01-01_00-00-00.tgz" \
        "$CFG/backups/alpha-_-web-_-shop-_-2025-03-07_14-05-09.tgz" \
        "$CFG/backups/alpha-_-db-_-store-_-2025-03-07_14-05-09.tgz" \
        "$CFG/backups/alpha-_-web-_-shop-_-2025-03-08_00-00-00.tar.gz"
    # Words typed | expected candidates (sorted where the order is the file system's).
    local cases=(
        "|backup
create-server
create-service
create-template
edit
help
init
install
list
restore
server
ssh
status
templates"
        "templates|"
        "templates alpha|"
        "install|alpha
beta"
        "frobnicate|alpha
beta"
        "install alpha|shop
store"
        "install beta|blog"
        "install nosuch|"
        "create-service alpha|db
web"
        "restore alpha shop|alpha-_-web-_-shop-_-2025-03-07_14-05-09.tgz
beta-_-web-_-blog-_-2025-01-01_00-00-00.tgz"
        "restore alpha store|alpha-_-db-_-store-_-2025-03-07_14-05-09.tgz"
        "install alpha shop|"
        "restore alpha shop x|"
    )
    local case words expected
    for case in "${cases[@]}"; do
        words=${case%%|*}
        expected=${case#*|}
        # shellcheck disable=SC2086 # each case is blank-separated words
        vel autocomplete $words
        expect_equal "$status" 0
        expect_equal "$(sorted "$out")" "$(sorted "$expected")"
        expect_equal "$err" ""
    done
    # Lists the program sorts itself are printed in order.
    vel autocomplete
    expect_equal "$out" "${cases[0]#|}"
    vel autocomplete restore alpha shop
    expect_equal "$out" "${cases[9]#*|}"
}

@test "the command list covers every server, however early the scan may stop" {
    # spare is used by no service: its command must not appear, and the scan cannot stop early.
    make_template "$SYS" web install.sh edit.sh
    make_template "$SYS" db backup.sh _hidden.sh
    make_template "$SYS" spare frob.sh
    init_config
    valid_server "$CFG" alpha
    valid_server "$CFG" beta
    add_service alpha shop web
    add_service beta store db
    local builtin="create-server create-service create-template edit help init list server ssh templates"
    vel autocomplete
    expect_equal "$out" "$(printf '%s\n' backup $builtin install | LC_ALL=C sort)"
    expect_equal "$err" ""
    # With every template in use, the answer is the same whichever server is met first.
    rm -rf "$SYS/spare"
    vel autocomplete
    expect_equal "$out" "$(printf '%s\n' backup $builtin install | LC_ALL=C sort)"
    expect_equal "$err" ""
}

@test "the command list prints each diagnostic of its scan once, however early it stops" {
    make_template "$SYS" web install.sh
    make_template "$SYS" db backup.sh
    init_config
    valid_server "$CFG" alpha
    add_service alpha broken gone
    add_service alpha shop web
    add_service alpha cart db
    local builtin="create-server create-service create-template edit help init list server ssh templates"
    local answer warning="Warning: Template 'gone' not found
Error: Template 'gone' not found"
    answer=$(printf '%s\n' backup $builtin install | LC_ALL=C sort)
    # The first server offers every command; then a template no service uses, so that the
    # whole fleet is read, past the first few servers, each with the broken service; then the
    # same without a cache.
    local step server expected
    for step in first-server whole-fleet no-cache; do
        expected=$warning
        if [ "$step" != first-server ]; then
            make_template "$SYS" spare frob.sh
            for server in s1 s2 s3 s4 s5 s6; do
                valid_server "$CFG" "$server"
                add_service "$server" shop web
                add_service "$server" broken gone
                expected+=$'\n'$warning
            done
        fi
        if [ "$step" = no-cache ]; then
            export XDG_CACHE_HOME=/proc/velmora-no-cache
        fi
        vel autocomplete
        expect_equal "$out" "$answer"
        expect_equal "$err" "$expected"
        expect_equal "$status" 0
    done
}

@test "completion without a configuration offers help and init only" {
    make_template "$SYS" web install.sh
    vel autocomplete
    expect_equal "$out" "help
init"
    expect_equal "$err" ""
    vel autocomplete install
    expect_equal "$out" ""
    expect_equal "$err" ""
}

@test "diagnostics of the scans never become completion candidates" {
    make_template "$SYS" web install.sh
    init_config
    CFG=$(realpath "$CFG")
    valid_server "$CFG" alpha
    write_server "$CFG" beta SSH_HOST=h SSH_USER=u VELMORA_DIR=/v
    add_service alpha shop web
    add_service alpha broken gone
    vel autocomplete install
    expect_equal "$out" "alpha"
    expect_equal "$err" "Variables identified in the file:
    SSH_HOST
    SSH_USER
    VELMORA_DIR
Failed to parse server environment file: Missing required variable: SSH_PORT
Error: Invalid server environment file: $CFG/servers/beta"
    vel autocomplete install alpha
    expect_equal "$out" "shop"
    expect_equal "$err" "Warning: Template 'gone' not found
Error: Template 'gone' not found"
}

@test "the overview with no servers prints its header row only and exits 0" {
    init_config
    CFG=$(realpath "$CFG")
    local word
    for word in list server servers view; do
        vel "$word"
        expect_equal "$status" 0
        expect_equal "$out" "Config directories: [$CFG] 
$(empty_overview)"
        expect_equal "$err" ""
    done
    # An invalid server is left out with the registry's message.
    mkdir -p "$CFG/servers/ghost"
    vel list
    expect_equal "$status" 0
    expect_equal "$out" "Config directories: [$CFG] 
$(empty_overview)"
    expect_equal "$err" "Server environment file not found: $CFG/servers/ghost/server.env
Error: Invalid server environment file: $CFG/servers/ghost"
}
