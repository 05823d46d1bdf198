#!/usr/bin/env bats
# The commands that need no server: help, version, the assertion report, makesafecmd, hash,
# init and edit of the user configuration, and how bad user configuration is handled.

load helpers

setup() {
    velmora_setup
    # These tests are about the user configuration file from nothing and reach no server: a
    # configuration the suite's run gave every test is not theirs.
    rm -rf "$HOME/.config"
    ROOT=$(cd "$TEST_ROOT" && pwd -P)
    CONF="$HOME/.config/velmora/velmora.env"
}

teardown() {
    velmora_teardown
}

# Like vel, but ends the run after 10 seconds (status 124), for inputs that could hang it.
vel_bounded() {
    local so se
    so=$(mktemp "$TEST_ROOT/out.XXXXXX")
    se=$(mktemp "$TEST_ROOT/err.XXXXXX")
    status=0
    timeout 10 "$VELMORA_BIN" "$@" >"$so" 2>"$se" </dev/null || status=$?
    out=$(cat "$so")
    err=$(cat "$se")
    rm -f "$so" "$se"
}

# A stub PROGRAM first on PATH that writes each argument on its own line to
# $TEST_ROOT/PROGRAM.args and exits 0.
recording_stub() {
    local program=$1
    mkdir -p "$TEST_ROOT/stubs"
    cat >"$TEST_ROOT/stubs/$program" <<EOF
#!/bin/bash
printf '%s\n' "\$@" >"$TEST_ROOT/$program.args"
EOF
    chmod +x "$TEST_ROOT/stubs/$program"
    export PATH="$TEST_ROOT/stubs:$PATH"
    [ "$program" != nano ] || hide_system_editors
}

# Writes the user configuration file by hand, byte for byte.
write_conf() {
    mkdir -p "$(dirname "$CONF")"
    printf '%b' "$1" >"$CONF"
}

# The title box of this version, as help and version print it.
version_title() {
    title "Velmora version 2025.0429.1143"
}

# The help's opening, the same before and after init.
help_head() {
    printf '\n'
    version_title
    cat <<'EOF'

A tool for managing server configurations

velmora ...
  help           Show this help message
  init DIR       Add DIR as a local server config directory (can add several)
EOF
}

short_help() {
    help_head
    cat <<'EOF'
  edit           Edit the configuration of velmora

Other commands available once initialised.
EOF
}

long_help() {
    help_head
    cat <<'EOF'
  server NAME    Show details for specific server
  templates      List all available templates


Service commands: (if no service is specified, all services for the server are affected)
  install SERVER [SERVICE]     Install/reinstall/update service(s). Non-destructive.
  list [SERVER] [SERVICE]      List status/details of all servers/server/service.
  edit [SERVER] [SERVICE]      Edit the configuration of velmora/server/service.
  COMMAND SERVER [SERVICE]     Run a command on service(s).

Standard commands: install, uninstall, backup, restore, start, stop

  ssh     SERVER [SERVICE]     Launch an interactive shell on a server or service

Creation commands: (apply to the first local config directory)
  create-template TEMPLATE
  create-server   SERVER
  create-service  SERVER TEMPLATE SERVICE

Options: (velmora COMMAND --help shows a command's usage and options)
  --diff         install
  --parallel N   install, COMMAND, ssh
  --serial N     install, COMMAND, ssh
  --plain        server, list
  --progress     server, list
  --sort         server, list
  --json         server, list
EOF
}

refusal="Please run 'velmora init <path>' to initialise the user directory and create a configuration file."
first_init="Velmora is now initialised and you can add a server with 'velmora create-server <server-name>'"

# --- help, version, assert ------------------------------------------------------------------

@test "velmora alone shows the short help before init and the long help after" {
    vel
    expect_equal "$out|$err|$status" "$(short_help)||0"
    init_config
    vel
    expect_equal "$out|$err|$status" "$(long_help)||0"
}

@test "every help word prints the help, whatever follows it" {
    for word in help -h --help h halp; do
        vel "$word" extra words
        expect_equal "$out|$err|$status" "$(short_help)||0"
    done
    init_config
    for word in help -h --help h halp; do
        vel "$word"
        expect_equal "$out|$err|$status" "$(long_help)||0"
    done
}

@test "version prints the title and the release details" {
    vel version
    expect_equal "$out|$err|$status" "$(version_title)
Release date: 2025-04-29
Author:       The velmora developers
License:      MIT||0"
}

@test "assert prints the coloured report on standard error and exits 1" {
    local line esc=$'\033'
    line=$(grep -n '__LINE__' "$VELMORA_SOURCE/src/main.cpp" | head -1 | cut -d: -f1)
    vel assert
    expect_equal "$out|$status" "|1"
    expect_equal "$err" "${esc}[1;31mAssertion failed!${esc}[0m
Expression: ${esc}[1;33msafearg(argc,argv,1) != \"assert\"${esc}[0m
Location:   ${esc}[1;36mmain.cpp:${line}${esc}[0m
Function:   ${esc}[1;36mmain${esc}[0m
Message:    ${esc}[1;37mHello! Here is an assert.${esc}[0m"
}

@test "the early commands never read the user configuration" {
    mkdir -p "$CONF"  # a configuration that cannot be read at all
    unset HOME
    vel version
    expect_equal "$err|$status" "|0"
    vel assert
    expect_equal "$status" "1"
    expect_not_contains "$err" "Warning"
    vel hash "$ROOT"
    expect_equal "$err|$status" "|0"
    vel makesafecmd "true"
    expect_equal "$err|$status" "|0"
}

# --- makesafecmd and hash -------------------------------------------------------------------

@test "makesafecmd wraps the text so that bash runs it unchanged" {
    local text='printf "%s|" "a b" '"'"'$HOME'"'"' $((6*7)) `echo tick`; echo'
    vel makesafecmd "$text"
    expect_equal "$err|$status" "|0"
    [[ "$out" =~ ^echo\ ([A-Za-z0-9+/=]+)\ \|\ base64\ -d\ \|\ bash$ ]]
    expect_equal "$(printf '%s' "${BASH_REMATCH[1]}" | base64 -d)" "$text"
    expect_equal "$(bash -c "$out")" "a b|\$HOME|42|tick|"
}

@test "hash prints the tree hash of known trees" {
    mkdir -p "$ROOT/empty" "$ROOT/one" "$ROOT/abc/sub"
    : >"$ROOT/one/empty-file"
    printf 'abc' >"$ROOT/abc/sub/file"
    local dir expected
    for pair in empty:17241709254077376921 one:10409512625188310609 abc:12910299632472151329; do
        dir=${pair%%:*} expected=${pair#*:}
        vel hash "$ROOT/$dir"
        expect_equal "$out|$err|$status" "$expected||0"
    done
}

@test "hash of a missing path prints 0 and exits 1" {
    vel hash "$ROOT/missing"
    expect_equal "$out|$err|$status" "0||1"
    vel hash
    expect_equal "$out|$err|$status" "0||1"
}

# --- init -----------------------------------------------------------------------------------

@test "init of a relative path registers its canonical absolute path and writes two lines" {
    mkdir -p "$ROOT/cfg"
    cd "$ROOT"
    vel init ./cfg/../cfg
    expect_equal "$out|$err|$status" "Config directory added: $ROOT/cfg
$first_init||0"
    expect_equal "$(cat "$CONF")" "local.backup.directory=\"$ROOT/cfg/backups\"
local.config.directories=\"$ROOT/cfg\""
}

@test "init of a directory already registered, by any path, changes nothing" {
    mkdir -p "$ROOT/cfg"
    ln -s "$ROOT/cfg" "$ROOT/link"
    vel init "$ROOT/cfg"
    local before
    before=$(cat "$CONF")
    for path in "$ROOT/cfg" "$ROOT/link" "$ROOT/cfg/"; do
        vel init "$path"
        expect_equal "$out|$err|$status" "|Warning: The local config directory is already registered: $ROOT/cfg
No changes made to the Velmora configuration.|1"
    done
    expect_equal "$(cat "$CONF")" "$before"
}

@test "init of a missing directory or of nothing writes nothing" {
    cd "$ROOT"
    vel init nope
    expect_equal "$out|$err|$status" "|Error: The local config directory does not exist: nope|1"
    vel init
    expect_equal "$out|$err|$status" "|Error: init command requires a directory argument|1"
    vel init ""
    expect_equal "$out|$err|$status" "|Error: init command requires a directory argument|1"
    [ ! -e "$HOME/.config" ]
}

@test "init refuses a directory that would read back from the file as another one" {
    local cannot="Error: The local config directory cannot be stored in the configuration file:"
    local hold="Error: The local config directory cannot hold a comma, a double quote or a control character:"
    # Directory (under $ROOT) | the message it gets: a "$" would be expanded when the file is
    # read, and blanks at either end trimmed, so each would name another directory.
    # shellcheck disable=SC2016 # the names are meant literally
    local cases=(
        'd$HOME|'"$cannot"
        'x${HOME}y|'"$cannot"
        'cost$|'"$cannot"
        'blank |'"$cannot"
        'a,b|'"$hold"
        'say "hi"|'"$hold"
    )
    # The directories the refused ones would read back as exist, as in the failing runs.
    mkdir -p "$ROOT/d" "$ROOT/blank"
    local case dir before
    for case in "${cases[@]}"; do
        dir=${case%%|*}
        mkdir -p "$ROOT/$dir"
        before=$(cd "$ROOT" && find . | LC_ALL=C sort)
        vel init "$ROOT/$dir"
        expect_equal "$out|$err|$status" "|${case#*|} $ROOT/$dir|1"
        expect_equal "$(cd "$ROOT" && find . | LC_ALL=C sort)" "$before"
    done
    [ ! -e "$HOME/.config" ]
    # Blanks inside a name are kept.
    mkdir -p "$ROOT/a dir"
    vel init "$ROOT/a dir"
    expect_equal "$err|$status" "|0"
    expect_equal "$(cat "$CONF")" "local.backup.directory=\"$ROOT/a dir/backups\"
local.config.directories=\"$ROOT/a dir\""
}

@test "a second init keeps the backup directory and lists both directories in order" {
    mkdir -p "$ROOT/cfg1" "$ROOT/cfg2"
    vel init "$ROOT/cfg1"
    vel init "$ROOT/cfg2"
    expect_equal "$out|$err|$status" "Config directory added: $ROOT/cfg2
Velmora will now use all of the following directories for configuration:
  $ROOT/cfg1
  $ROOT/cfg2
You can edit the config file manually with:   velmora edit||0"
    expect_equal "$(cat "$CONF")" "local.backup.directory=\"$ROOT/cfg1/backups\"
local.config.directories=\"$ROOT/cfg1,$ROOT/cfg2\""
}

@test "init writes README.txt with the real layout and never replaces one" {
    mkdir -p "$ROOT/cfg1" "$ROOT/cfg2"
    printf 'my own notes\n' >"$ROOT/cfg2/README.txt"
    vel init "$ROOT/cfg1"
    vel init "$ROOT/cfg2"
    expect_equal "$status" "0"
    printf '%s\n' "" "" \
        "use this directory to store your local config files for your servers and services." \
        "  velmora create-server <server_name>" \
        "  velmora create-template <template_name>" \
        "  velmora create-service <server_name> <template_name> <service_name>" \
        "" \
        "config_path" \
        "    |-- servers" \
        "    |   |-- server_name" \
        "    |       |-- server.env" \
        "    |       |-- service_name" \
        "    |           |-- service.env" \
        "    |           |-- (other config files for specific server&service)" \
        "    |-- templates" \
        "    |   |-- template_name" \
        "    |       |-- (script files)" \
        "    |       |-- example" \
        "    |           |-- service.env" \
        "    |           |-- (other service config files)" \
        "" "    " >"$ROOT/expected-readme"
    cmp "$ROOT/cfg1/README.txt" "$ROOT/expected-readme"
    expect_equal "$(cat "$ROOT/cfg2/README.txt")" "my own notes"
}

@test "init keeps the keys a user added by hand and writes expanded values" {
    mkdir -p "$ROOT/cfg1" "$ROOT/cfg2"
    export CFG_ROOT="$ROOT"
    write_conf '# my notes\nmy.editor.hint=$CFG_ROOT/x\nlocal.config.directories=$CFG_ROOT/cfg1\n'
    vel init "$ROOT/cfg2"
    expect_equal "$status" "0"
    expect_equal "$(cat "$CONF")" "local.backup.directory=\"$ROOT/cfg1/backups\"
local.config.directories=\"$ROOT/cfg1,$ROOT/cfg2\"
my.editor.hint=\"\$CFG_ROOT/x\""
}

# --- edit -----------------------------------------------------------------------------------

@test "edit alone opens the user configuration in nano, quoted, before init" {
    export HOME="$ROOT/odd \$home \"q\" \`x\`"
    recording_stub nano
    vel edit
    expect_equal "$out|$err|$status" "Please ensure any directories you have introduced in the config file exist.||0"
    expect_equal "$(cat "$TEST_ROOT/nano.args")" "-w
$HOME/.config/velmora/velmora.env"
    [ -d "$HOME/.config/velmora" ]
}

# --- commands before init -------------------------------------------------------------------

@test "every other command before init is refused" {
    for args in servers "server web" templates "create-server web" "install web" "edit web" \
        "backup web db" bogus; do
        # shellcheck disable=SC2086
        vel $args
        expect_equal "$out|$err|$status" "|$refusal|1"
    done
}

@test "after init each command first names the config directories" {
    init_config
    CFG=$(realpath "$CFG")
    vel create-server
    expect_equal "$out|$err|$status" "Config directories: [$CFG] |Error: create-server requires a server name|1"
    vel server a b c
    expect_equal "$out|$err|$status" "Config directories: [$CFG] |velmora server: too many arguments|1"
}

# --- the table of command words -------------------------------------------------------------

# A server alpha whose one service, shop, uses a template offering install, zeta and a hidden
# script.
command_fixture() {
    init_config
    CFG=$(realpath "$CFG")
    CFGLINE="Config directories: [$CFG] "
    local tpl="$VELMORA_SYSTEM_TEMPLATES/web"
    mkdir -p "$tpl/example" "$CFG/servers/alpha/shop" "$CFG/servers/bare"
    touch "$tpl/install.sh" "$tpl/zeta.sh" "$tpl/_hidden.sh"
    printf 'SSH_HOST=127.0.0.1\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/v\n' \
        | tee "$CFG/servers/alpha/server.env" >"$CFG/servers/bare/server.env"
    echo TEMPLATE=web >"$CFG/servers/alpha/shop/service.env"
}

@test "each command word refuses a short command line with its own message" {
    command_fixture
    # Words | standard error; each exits 1 after the config directories line.
    local cases=(
        "create-template|Error: create-template requires a template name"
        "create-server|Error: create-server requires a server name"
        "create-service alpha web|Error: not enough arguments.
velmora create-service server template service"
        "ssh|Error: ssh requires a server name and optionally service name"
        "backup|Error: backup requires a target server and target service to back up"
        "backups|Error: backup requires a target server and target service to back up"
        "restore alpha|Error: restore requires a target server, target service the backup file to restore"
        "install|Error: install command requires server name and optionally service name"
        "_allservicesstatus|Error: _allservicesstatus command requires server name and optionally service name"
        "view a b c|velmora server: too many arguments"
    )
    local case words
    for case in "${cases[@]}"; do
        words=${case%%|*}
        # shellcheck disable=SC2086 # each case is blank-separated words
        vel $words
        expect_equal "$out|$err|$status" "$CFGLINE|${case#*|}|1"
    done
}

@test "a word no template offers is refused with the sorted valid commands, hidden ones left out" {
    command_fixture
    local valid="Valid commands: edit install ssh zeta "
    vel frobnicate alpha
    expect_equal "$out|$err|$status" "$CFGLINE|Error: Unknown command 'frobnicate'
$valid|1"
    # list SERVER SERVICE is the template command logs, which no template offers here.
    for word in list server servers view; do
        vel "$word" alpha shop
        expect_equal "$out|$err|$status" "$CFGLINE|Error: Unknown command 'logs'
$valid|1"
    done
}

@test "a service whose template is missing is reported once: one warning, one error, one failure" {
    command_fixture
    mkdir -p "$CFG/servers/alpha/ghost"
    echo TEMPLATE=nosuch >"$CFG/servers/alpha/ghost/service.env"
    # The scan for the command word resolves it; nothing resolves it again.
    vel zeta alpha ghost
    expect_equal "$out|$err|$status" "$CFGLINE
Warning: Template 'nosuch' not found|Error: Template 'nosuch' not found
Error: Failed to initialize service|1"
}

@test "a command for a server without services runs nothing and succeeds" {
    command_fixture
    for word in zeta _allservicesstatus; do
        vel "$word" bare
        expect_equal "$out|$err|$status" "$CFGLINE||0"
    done
}

@test "a service that does not resolve stops the run, also for ssh and edit, which no template offers" {
    command_fixture
    for word in zeta ssh edit; do
        vel "$word" alpha nosuch
        expect_equal "$out|$err|$status" "$CFGLINE
Warning: Template 'nosuch' not found|Error: you need to create that service first, with:  velmora create-service alpha TEMPLATE nosuch
Error: Failed to initialize service|1"
    done
}

# --- bad user configuration -----------------------------------------------------------------

@test "a configuration file that cannot be read counts as no configuration and is kept" {
    mkdir -p "$CONF" "$ROOT/cfg"
    vel servers
    expect_equal "$out|$err|$status" "|$refusal|1"
    vel init "$ROOT/cfg"
    expect_equal "$out|$err|$status" "|Error in init: filesystem error: cannot read the configuration file: Is a directory [$CONF]|1"
    [ -d "$CONF" ]
}

@test "a configuration file without read permission is kept as it is" {
    [ "$(id -u)" -ne 0 ] || skip "root reads a file whatever its mode"
    mkdir -p "$ROOT/cfg"
    write_conf 'local.config.directories=/somewhere\nmine=1\n'
    chmod 000 "$CONF"
    vel servers
    expect_equal "$out|$err|$status" "|$refusal|1"
    vel init "$ROOT/cfg"
    expect_equal "$out|$err|$status" "|Error in init: filesystem error: cannot read the configuration file: Permission denied [$CONF]|1"
    chmod 600 "$CONF"
    expect_equal "$(cat "$CONF")" "local.config.directories=/somewhere
mine=1"
}

@test "malformed lines and Windows line ends are read past" {
    mkdir -p "$ROOT/a" "$ROOT/b" "$ROOT/c"
    write_conf "garbage without equals\r\n=\r\n  # comment\r\n\x01\x02=\xff\r\nlocal.config.directories = \" $ROOT/a ,, $ROOT/b \"\r\n"
    vel init "$ROOT/c"
    expect_equal "$out|$err|$status" "Config directory added: $ROOT/c
Velmora will now use all of the following directories for configuration:
  $ROOT/a
  $ROOT/b
  $ROOT/c
You can edit the config file manually with:   velmora edit||0"
    expect_equal "$(grep '^local' "$CONF")" "local.backup.directory=\"$ROOT/a/backups\"
local.config.directories=\"$ROOT/a,$ROOT/b,$ROOT/c\""
}

@test "a configuration naming \$HOME/cfg uses the expanded directory" {
    mkdir -p "$HOME/cfg"
    write_conf 'local.config.directories=$HOME/cfg\n'
    vel create-server
    expect_equal "$out|$status" "Config directories: [$HOME/cfg] |1"
}

@test "a self-referencing variable in the configuration does not hang" {
    export LOOP='$LOOP'
    write_conf 'local.config.directories=$LOOP/cfg\n'
    vel_bounded create-server
    expect_equal "$out|$err|$status" "Config directories: [\$LOOP/cfg] |Error: create-server requires a server name|1"
}

@test "a configuration holding only the backup directory is not initialised" {
    write_conf 'local.backup.directory=/b\n'
    vel servers
    expect_equal "$out|$err|$status" "|$refusal|1"
}

@test "without HOME there is no configuration, and init and edit say why" {
    mkdir -p "$ROOT/cfg"
    cd "$ROOT"
    local warning="Warning: Couldn't determine user directory"
    for home in unset empty; do
        if [ "$home" = unset ]; then unset HOME; else export HOME=""; fi
        vel
        expect_equal "$out|$err|$status" "$(short_help)|$warning|0"
        vel servers
        expect_equal "$out|$err|$status" "|$warning
$refusal|1"
        vel init "$ROOT/cfg"
        expect_equal "$out|$err|$status" "|$warning
Error: Couldn't determine the user configuration file|1"
        vel edit
        expect_equal "$out|$err|$status" "|$warning
Error: Couldn't determine the user configuration file|1"
    done
    [ ! -e "$ROOT/cfg/README.txt" ]
    [ ! -e "$ROOT/.config" ]
}

@test "a file where the configuration directory belongs gives one error line" {
    mkdir -p "$ROOT/cfg"
    printf 'keep\n' >"$HOME/.config"
    local cannot="filesystem error: cannot create directories: Not a directory [$HOME/.config/velmora]"
    vel init "$ROOT/cfg"
    expect_equal "$out|$err|$status" "|Error in init: $cannot|1"
    recording_stub nano
    vel edit
    expect_equal "$out|$err|$status" "|Error: $cannot|1"
    [ ! -e "$TEST_ROOT/nano.args" ]
    expect_equal "$(cat "$HOME/.config")" "keep"
}
