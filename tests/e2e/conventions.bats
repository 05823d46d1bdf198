#!/usr/bin/env bats
# What a user expects of any Unix tool: the usual version words, NO_COLOR, and the editor the
# environment names (VELMORA_EDITOR, VISUAL, EDITOR, else nano -w).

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
    rm -rf "$(fleet_base alpha)"
    E=$'\e'
}

teardown() {
    velmora_teardown
}

# A program BIN/NAME that writes each argument on its own line to $TEST_ROOT/NAME.args.
stub_editor() {
    local bin=$1 name=$2
    mkdir -p "$bin"
    printf '#!/bin/bash\nprintf "%%s\\n" "$@" >"%s/%s.args"\n' "$TEST_ROOT" "$name" >"$bin/$name"
    chmod +x "$bin/$name"
}

# --- version words --------------------------------------------------------------------------

@test "--version and -V print what version prints, with or without a configuration" {
    vel version
    local expected="$out|$err|$status"
    expect_contains "$expected" "Velmora version 2025.0429.1143"
    for word in --version -V; do
        vel "$word"
        expect_equal "$out|$err|$status" "$expected"
        vel "$word" extra words
        expect_equal "$out|$err|$status" "$expected"
    done
    init_config
    for word in --version -V; do
        vel "$word"
        expect_equal "$out|$err|$status" "$expected"
    done
}

# --- NO_COLOR -------------------------------------------------------------------------------

# Runs velmora twice, with NO_COLOR unset and with NO_COLOR=$1; fails unless the second
# output has no escape at all and is the first with its colour sequences removed.
expect_colour_only_difference() {
    local value=$1
    shift
    vel "$@"
    local colored_out=$out colored_err=$err colored_status=$status
    NO_COLOR=$value vel "$@"
    expect_not_contains "$out$err" "$E"
    expect_equal "$out" "$(sed 's/\x1b\[[0-9;]*m//g' <<<"$colored_out")"
    expect_equal "$err" "$(sed 's/\x1b\[[0-9;]*m//g' <<<"$colored_err")"
    expect_equal "$status" "$colored_status"
    COLORED=$colored_out$colored_err
}

@test "NO_COLOR leaves colour out of list, server, templates, install and help" {
    use_builtin_templates
    init_config
    fleet_add_server alpha
    fleet_add_dead_server ghost
    "$VELMORA_BIN" install alpha velmora-agent >/dev/null 2>&1
    # Each command line is run with colour and without; the coloured run must have had some.
    local lines=("list" "server alpha" "server ghost" "install alpha velmora-agent")
    local line
    for line in "${lines[@]}"; do
        # shellcheck disable=SC2086 # each line is its words
        expect_colour_only_difference 1 $line
        expect_contains "$COLORED" "$E["
    done
    for line in "templates" "help" "" "server nosuch"; do
        # shellcheck disable=SC2086
        expect_colour_only_difference yes $line
    done
    # Any value but the empty one counts.
    NO_COLOR=0 vel list
    expect_not_contains "$out" "$E"
    NO_COLOR= vel list
    expect_contains "$out" "$E["
}

# A template whose backup and restore keep the service's data directory.
write_bare_keeper_template() {
    local t="$CFG/templates/keeper"
    mkdir -p "$t/example"
    printf 'TEMPLATE=keeper\n' >"$t/example/service.env"
    printf 'mkdir -p "$(dirname "$CONFIG_PATH")/data"\n' >"$t/install.sh"
    printf 'tar -czf "$1" -C "$(dirname "$CONFIG_PATH")" data\n' >"$t/backup.sh"
    printf 'tar -xzf "$1" -C "$(dirname "$CONFIG_PATH")"\n' >"$t/restore.sh"
    printf '[ -d "$(dirname "$CONFIG_PATH")/data" ]\n' >"$t/status.sh"
}

@test "NO_COLOR leaves colour out of restore's health line" {
    use_builtin_templates
    init_config
    fleet_add_server alpha
    write_bare_keeper_template
    "$VELMORA_BIN" create-service alpha keeper box >/dev/null
    "$VELMORA_BIN" install alpha box >/dev/null 2>&1
    "$VELMORA_BIN" backup alpha box >/dev/null 2>&1
    local archive
    archive=$(basename "$(ls "$CFG"/backups/alpha-_-keeper-_-box-_-*.tgz)")
    vel_input $'y\n' restore alpha box "$archive"
    expect_equal "$status" 0
    expect_contains "$out" "${E}[32m"
    local colored=$out
    NO_COLOR=1 vel_input $'y\n' restore alpha box "$archive"
    expect_equal "$status" 0
    expect_not_contains "$out$err" "$E"
    # The two restores differ only in their safety backup's name.
    expect_equal "$(sed 's/Safety backup: .*/Safety backup: NAME/' <<<"$out")" \
        "$(sed -e 's/\x1b\[[0-9;]*m//g' -e 's/Safety backup: .*/Safety backup: NAME/' <<<"$colored")"
}

@test "NO_COLOR leaves colour out of the assertion report" {
    vel assert
    local colored=$err
    NO_COLOR=1 vel assert
    expect_equal "$status" 1
    expect_not_contains "$err" "$E"
    expect_equal "$err" "$(sed 's/\x1b\[[0-9;]*m//g' <<<"$colored")"
}

# --- the editor -----------------------------------------------------------------------------

@test "edit runs VELMORA_EDITOR, else VISUAL, else EDITOR, else nano -w, with their arguments" {
    local bin="$TEST_ROOT/bin" conf="$HOME/.config/velmora/velmora.env"
    # "editor" is also the system's own choice, so the program EDITOR names is "edit-it".
    for name in mine visual edit-it nano; do stub_editor "$bin" "$name"; done
    export PATH="$bin:$PATH"
    hide_system_editors
    # VELMORA_EDITOR | VISUAL | EDITOR | program that ran | its arguments before the path
    local cases=(
        "mine -a 'b c'|visual|edit-it|mine|-a
b c"
        "|visual -f|edit-it|visual|-f"
        "  |  |edit-it +1|edit-it|+1"
        "|||nano|-w"
    )
    local case rest mine visual editor ran args
    for case in "${cases[@]}"; do
        IFS='|' read -r mine visual editor ran rest <<<"$case"
        args=${case#*|*|*|*|}
        rm -f "$TEST_ROOT"/*.args
        VELMORA_EDITOR=$mine VISUAL=$visual EDITOR=$editor vel edit
        expect_equal "$out|$err|$status" \
            "Please ensure any directories you have introduced in the config file exist.||0"
        expect_equal "$(cat "$TEST_ROOT/$ran.args")" "$args
$conf"
        expect_equal "$(find "$TEST_ROOT" -maxdepth 1 -name '*.args' | wc -l)" 1
    done
}

@test "with no editor variable, edit runs the system's sensible-editor, else its editor, else nano" {
    local bin="$TEST_ROOT/bin" conf="$HOME/.config/velmora/velmora.env"
    hide_system_editors
    export PATH="$bin:$PATH"
    # the stubs on PATH | the program that ran | its arguments before the path
    local cases=(
        "sensible-editor editor nano|sensible-editor|"
        "editor nano|editor|"
        "nano|nano|-w"
    )
    local case stubs ran args name
    for case in "${cases[@]}"; do
        IFS='|' read -r stubs ran args <<<"$case"
        rm -rf "$bin" "$TEST_ROOT"/*.args
        for name in $stubs; do stub_editor "$bin" "$name"; done
        env -u VELMORA_EDITOR -u VISUAL -u EDITOR "$VELMORA_BIN" edit >/dev/null 2>&1
        expect_equal "$(cat "$TEST_ROOT/$ran.args")" "${args:+$args
}$conf"
        expect_equal "$(find "$TEST_ROOT" -maxdepth 1 -name '*.args' | wc -l)" 1
    done
}

@test "an editor that fails makes edit fail, without the reminder" {
    local bin="$TEST_ROOT/bin"
    mkdir -p "$bin"
    printf '#!/bin/bash\nexit 3\n' >"$bin/quits"
    chmod +x "$bin/quits"
    VISUAL="$bin/quits" vel edit
    expect_equal "$out|$err|$status" "||1"
}

@test "an editor named by a path with blanks gets the file as one argument" {
    local bin="$TEST_ROOT/my editors" server='x $(touch PWNED) "q"'
    stub_editor "$bin" ed
    init_config
    mkdir -p "$CFG/servers/$server"
    cd "$TEST_ROOT"
    VISUAL="'$bin/ed' --wait" vel edit "$server"
    expect_equal "$status" 0
    expect_equal "$(cat "$TEST_ROOT/ed.args")" "--wait
$CFG/servers/$server/server.env"
    expect_contains "$out" "Once moved, reinstall all services with:   velmora install $server"
    [ ! -e "$TEST_ROOT/PWNED" ]
}

@test "an editor that cannot be started is one error line and status 1" {
    local only_bash="$TEST_ROOT/only-bash" missing="$TEST_ROOT/not executable"
    mkdir -p "$only_bash"
    ln -s "$(command -v bash)" "$only_bash/bash"
    : >"$missing"
    use_builtin_templates
    init_config
    fleet_add_dead_server web1
    "$VELMORA_BIN" create-service web1 example-nginx site >/dev/null
    # Environment | command line | the editor named in the error
    local unset="an editor: set VELMORA_EDITOR, VISUAL or EDITOR"
    local cases=(
        "PATH=$only_bash|edit|$unset"
        "EDITOR=no-such-editor|edit|the editor: no-such-editor"
        "VISUAL=no-such-editor --flag|edit web1|the editor: no-such-editor"
        "VELMORA_EDITOR=/nonexistent/ed|edit web1|the editor: /nonexistent/ed"
        "VELMORA_EDITOR='$missing'|edit|the editor: $missing"
        "EDITOR=$TEST_ROOT|edit|the editor: $TEST_ROOT"
    )
    local case setting words name
    for case in "${cases[@]}"; do
        IFS='|' read -r setting words name <<<"$case"
        # shellcheck disable=SC2086 # the command line is its words
        capture env "$setting" "$VELMORA_BIN" $words
        expect_equal "$err|$status" "Error: Could not start $name|1"
        expect_not_contains "$out" "Please ensure"
        expect_not_contains "$out" "reinstall"
    done
    # edit SERVER SERVICE takes the same road.
    EDITOR=no-such-editor vel edit web1 site
    expect_equal "$err|$status" "Error: Could not start the editor: no-such-editor|1"
    expect_not_contains "$out" "To apply your changes"
}

# --- colour modes -----------------------------------------------------------------------------

@test "VELMORA_COLOR and color= choose always, auto or never; NO_COLOR still wins" {
    local conf="$HOME/.config/velmora/velmora.env"
    init_config
    vel list
    local colored=$out
    expect_contains "$colored" "$E"
    local plain
    plain=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$colored")
    # VELMORA_COLOR | color= in the file | NO_COLOR | coloured? (bats captures: not a terminal)
    local cases=(
        "always|||yes" "never|||no" "auto|||no"
        "|never||no" "|always||yes" "|auto||no"
        "always|never||yes" "never|always||no"
        "always||1|no"
    )
    local case variable setting no_color colour
    for case in "${cases[@]}"; do
        IFS='|' read -r variable setting no_color colour <<<"$case"
        sed -i '/^color=/d' "$conf"
        [ -z "$setting" ] || printf 'color=%s\n' "$setting" >>"$conf"
        VELMORA_COLOR=$variable NO_COLOR=$no_color vel list
        expect_equal "$err|$status" "|0"
        if [ "$colour" = yes ]; then
            expect_equal "$out" "$colored"
        else
            expect_equal "$out" "$plain"
        fi
    done
    # The environment's mode holds for the commands that never read the file, too.
    VELMORA_COLOR=never vel assert
    expect_not_contains "$err" "$E"
}

@test "an invalid colour mode is one error line and status 1" {
    local conf="$HOME/.config/velmora/velmora.env"
    init_config
    VELMORA_COLOR=sometimes vel list
    expect_equal "$out|$err|$status" "|Error: Invalid value for VELMORA_COLOR (always, auto or never): sometimes|1"
    printf 'color=yes\n' >>"$conf"
    vel list
    expect_equal "$out|$err|$status" "|Error: Invalid value for color in the user configuration (always, auto or never): yes|1"
}
