#!/usr/bin/env bats
# Options: every command word's --help and its refusal of an unknown option, values, and the
# lone -- that ends the options.

load helpers

setup() {
    velmora_setup
}

teardown() {
    velmora_teardown
}

# Every word a command line can start with but the completion protocol's own.
command_words=(hash makesafecmd version --version -V assert help -h --help h halp init install
    server servers list view templates edit ssh create-template create-server create-service
    backup backups restore _allservicesstatus start stop uninstall logs)

# Checks that WORD --help prints its usage on standard output alone, with status 0.
expect_usage() {
    vel "$1" --help
    expect_equal "$status|$err" "0|"
    expect_equal "$(head -n 1 <<<"$out")" "Usage: velmora $1$2 [OPTIONS]"
    expect_contains "$out" "  --help  "
}

@test "every command word's --help prints its usage and changes nothing, configured or not" {
    local before word
    before=$(tree_of)
    for word in "${command_words[@]}"; do
        expect_usage "$word" "$(usage_operands "$word")"
    done
    expect_equal "$(tree_of)" "$before"
    init_config
    before=$(tree_of)
    for word in "${command_words[@]}"; do
        expect_usage "$word" "$(usage_operands "$word")"
    done
    expect_equal "$(tree_of)" "$before"
}

# The operands WORD's usage line shows, with their leading blank.
usage_operands() {
    case $1 in
        hash) echo " PATH" ;;
        makesafecmd) echo " TEXT" ;;
        init) echo " DIR" ;;
        install | ssh | _allservicesstatus | start | stop | uninstall | logs)
            echo " TARGET [SERVICE]" ;;
        server | servers | list | view | edit) echo " [SERVER] [SERVICE]" ;;
        create-template) echo " TEMPLATE" ;;
        create-server) echo " SERVER" ;;
        create-service) echo " SERVER TEMPLATE SERVICE" ;;
        backup | backups) echo " TARGET [SERVICE]" ;;
        restore) echo " SERVER SERVICE [BACKUP_FILE]" ;;
        *) echo "" ;;
    esac
}

@test "every command word refuses an unknown option before it reads or runs anything" {
    local before word
    init_config
    write_server "$CFG" alpha SSH_HOST=127.0.0.1 SSH_USER=op SSH_PORT=1 VELMORA_DIR=/srv/v
    before=$(tree_of)
    for word in "${command_words[@]}"; do
        vel "$word" alpha --frobnicate
        expect_equal "$status|$out|$err" "1||Error: Unknown option for $word: --frobnicate"
        vel "$word" --no-such=1 alpha
        expect_equal "$status|$out|$err" "1||Error: Unknown option for $word: --no-such=1"
    done
    expect_equal "$(tree_of)" "$before"
}

@test "an option is refused before init says the configuration is missing" {
    vel install alpha --dry-run
    expect_equal "$status|$out|$err" "1||Error: Unknown option for install: --dry-run"
    vel start alpha --help
    expect_equal "$status|$err" "0|"
    expect_contains "$out" "Usage: velmora start TARGET [SERVICE] [OPTIONS]"
}

@test "create-server --help shows the usage and creates no server" {
    init_config
    vel create-server --help
    expect_equal "$status|$err" "0|"
    expect_equal "$(head -n 1 <<<"$out")" "Usage: velmora create-server SERVER [OPTIONS]"
    expect_equal "$(ls "$CFG/servers" 2>/dev/null)" ""
}

@test "a lone -- ends the options: a word after it that begins with -- is an operand" {
    local line
    line=$("$VELMORA_BIN" makesafecmd --help-me 2>&1) || true
    expect_equal "$line" "Error: Unknown option for makesafecmd: --help-me"
    vel makesafecmd -- --help-me
    expect_equal "$status|$out|$err" "0|echo LS1oZWxwLW1l | base64 -d | bash|"
    init_config
    vel create-server -- --odd
    expect_equal "$status|$err" "0|"
    expect_equal "$(ls "$CFG/servers")" "--odd"
}

@test "an option that takes a value refuses to go without it" {
    init_config
    local args
    for args in "install alpha --parallel" "start alpha --serial --parallel 2" \
        "ssh alpha --serial"; do
        # shellcheck disable=SC2086 # each case is a blank-separated command line
        vel $args
        expect_equal "$status|$out" "1|"
        expect_contains "$err" "Error: Option --"
        expect_contains "$err" " needs a value: --"
    done
    vel install --diff=yes alpha
    expect_equal "$status|$out|$err" "1||Error: Unknown option for install: --diff=yes"
}

@test "a command's usage lists the options its row takes, and the help lists them all" {
    vel install --help
    expect_contains "$out" "  --diff        Show which files would be created, changed or deleted"
    expect_contains "$out" "  --parallel N  Run on at most N servers at once"
    expect_contains "$out" "  --serial N    Run N servers at a time"
    expect_contains "$out" "TARGET: a server's name, @GROUP"
    vel list --help
    expect_contains "$out" "  --json      Print the answer as one JSON document"
    expect_contains "$out" "  --plain     One tab-separated line per server, no box or colour"
    expect_contains "$out" "  --progress  Count the answers on standard error meanwhile"
    expect_contains "$out" "  --sort      Sort the rows by name"
    vel restore --help
    expect_contains "$out" "  --yes   Restore without asking"
    expect_not_contains "$out" "--diff"
    vel templates --help
    expect_not_contains "$out" "--json"
    expect_not_contains "$out" "TARGET"
}
