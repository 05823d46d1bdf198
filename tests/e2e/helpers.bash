# Shared set-up for the end-to-end suites: every test gets its own HOME, config directories
# and system template directory, and runs the built binary as a user would.

: "${VELMORA_BIN:?set VELMORA_BIN to the built velmora binary}"
: "${VELMORA_SOURCE:?set VELMORA_SOURCE to the source tree}"
# The fleet's helpers (end_kept_masters among them), for the suites that start no fleet too.
# shellcheck source=../fleet/fleet.bash disable=SC1091
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

# Gives the test a fresh HOME and an empty system template directory.
velmora_setup() {
    TEST_ROOT=$(mktemp -d "${BATS_TMPDIR:-/tmp}/velmora-e2e.XXXXXX")
    export HOME="$TEST_ROOT/home"
    export USER=${USER:-tester}
    mkdir -p "$HOME"
    export VELMORA_SYSTEM_TEMPLATES="$TEST_ROOT/system-templates"
    mkdir -p "$VELMORA_SYSTEM_TEMPLATES"
    # The suites compare colours and expect nano; the caller's own choices stay out.
    unset VISUAL EDITOR VELMORA_EDITOR NO_COLOR XDG_CACHE_HOME XDG_CONFIG_HOME VELMORA_COLOR
    # VELMORA_TEST_PERSIST_SECONDS runs every test with masters kept between its runs, in a
    # directory of the test's own.
    if [ -n "${VELMORA_TEST_PERSIST_SECONDS:-}" ]; then
        mkdir -p "$HOME/.config/velmora"
        printf 'ssh.persist.seconds=%s\n' "$VELMORA_TEST_PERSIST_SECONDS" \
            >"$HOME/.config/velmora/velmora.env"
        export XDG_RUNTIME_DIR="$TEST_ROOT/kept"
        mkdir -m 700 "$XDG_RUNTIME_DIR"
    fi
    # A suite's longest tests run as ctest cases of their own, side by side with the rest.
    if [ -n "${VELMORA_TEST_APART:-}" ] && [[ $BATS_TEST_DESCRIPTION =~ $VELMORA_TEST_APART ]]; then
        skip "runs as a case of its own"
    fi
}

velmora_teardown() {
    [ -n "${VELMORA_TEST_PERSIST_SECONDS:-}" ] && end_kept_masters
    [ -z "${TEST_ROOT:-}" ] || rm -rf "$TEST_ROOT"
}

# Uses the repository's built-in templates as the system templates.
# Takes the system's own choice of editor (Debian's sensible-editor and editor) out of PATH, so
# that with no editor variable set velmora falls back to nano: PATH's /usr/bin and /bin are
# replaced by one directory of links to everything they hold but those two.
hide_system_editors() {
    # In the file's own temporary directory: it must outlive the test's, which teardown removes
    # while PATH still names it.
    local sys=${BATS_FILE_TMPDIR:-$TEST_ROOT}/system-bin dir entry
    if [ ! -d "$sys" ]; then
        mkdir -p "$sys"
        for dir in /usr/bin /bin; do
            for entry in "$dir"/*; do
                case ${entry##*/} in sensible-editor | editor) continue ;; esac
                [ -e "$sys/${entry##*/}" ] || ln -s "$entry" "$sys/${entry##*/}"
            done
        done
    fi
    local parts new="" part
    IFS=: read -ra parts <<<"$PATH"
    for part in "${parts[@]}"; do
        case $part in /usr/bin | /bin) part=$sys ;; esac
        case ":$new:" in *":$part:"*) continue ;; esac
        new=${new:+$new:}$part
    done
    export PATH=$new
}

use_builtin_templates() {
    export VELMORA_SYSTEM_TEMPLATES="$VELMORA_SOURCE/templates"
}

# Runs a command with separate standard output ($out), standard error ($err) and status
# ($status), standard input from /dev/null.
capture() {
    local so se
    so=$(mktemp "$TEST_ROOT/out.XXXXXX")
    se=$(mktemp "$TEST_ROOT/err.XXXXXX")
    status=0
    "$@" >"$so" 2>"$se" </dev/null || status=$?
    out=$(cat "$so")
    err=$(cat "$se")
    rm -f "$so" "$se"
}

# Runs velmora as capture does.
vel() {
    capture "$VELMORA_BIN" "$@"
}

# Prints a port on 127.0.0.1 that nothing listens on and the running fleet has not handed
# out, reserving it there so that no server started later takes it.
free_port() {
    [ -n "${FLEET_DIR:-}" ] || { echo "free_port needs a running fleet" >&2; return 1; }
    _fleet_free_port
}

# Stops, by the pid in PID_FILE, a process a test started (an example-nginx left running
# would hold its port), waiting up to five seconds for it to end.
stop_pid_file() {
    local pid _
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
}

# Like vel, with standard input from the given text.
vel_input() {
    local input=$1 so se
    shift
    so=$(mktemp "$TEST_ROOT/out.XXXXXX")
    se=$(mktemp "$TEST_ROOT/err.XXXXXX")
    status=0
    printf '%s' "$input" | "$VELMORA_BIN" "$@" >"$so" 2>"$se" || status=$?
    out=$(cat "$so")
    err=$(cat "$se")
    rm -f "$so" "$se"
}

# Initialises one config directory CFG ($TEST_ROOT/cfg) and returns its path in $CFG.
init_config() {
    CFG="$TEST_ROOT/cfg"
    mkdir -p "$CFG"
    "$VELMORA_BIN" init "$CFG" >/dev/null
}

# Reports a mismatch with both values shown, so a failing line says what differed.
expect_equal() {
    if [ "$1" != "$2" ]; then
        printf 'expected: [%s]\n  actual: [%s]\n' "$2" "$1" >&2
        return 1
    fi
}

expect_contains() {
    if [[ "$1" != *"$2"* ]]; then
        printf 'expected to contain: [%s]\n              actual: [%s]\n' "$2" "$1" >&2
        return 1
    fi
}

expect_not_contains() {
    if [[ "$1" == *"$2"* ]]; then
        printf 'expected not to contain: [%s]\n                  actual: [%s]\n' "$2" "$1" >&2
        return 1
    fi
}

# Prints the line every configured command starts with, for the config directory $CFG.
config_line() {
    printf 'Config directories: [%s] ' "$CFG"
}

# Prints TEXT in the box the program prints titles in, with its line end.
title() {
    local rule
    rule=$(printf '%*s' $((${#1} + 4)) '' | tr ' ' '-')
    printf '%s\n| %s |\n%s\n' "$rule" "$1" "$rule"
}

# Prints TEXT without its colour sequences.
plain() {
    sed 's/\x1b\[[0-9;]*m//g' <<<"$1"
}

# Writes FILE from standard input, making its directory.
put() {
    mkdir -p "$(dirname "$1")"
    cat >"$1"
}

# Writes FILE from standard input and makes it executable.
put_script() {
    put "$1"
    chmod +x "$1"
}

# write_server DIR NAME LINE...: DIR/servers/NAME/server.env holding the given lines.
write_server() {
    local dir=$1 name=$2
    shift 2
    mkdir -p "$dir/servers/$name"
    printf '%s\n' "$@" >"$dir/servers/$name/server.env"
}

# add_service SERVER NAME TEMPLATE [LINE...]: a service of SERVER in $CFG whose service.env
# names TEMPLATE, then holds the further lines.
add_service() {
    local server=$1 name=$2 template=$3
    shift 3
    mkdir -p "$CFG/servers/$server/$name"
    printf 'TEMPLATE=%s\n' "$template" >"$CFG/servers/$server/$name/service.env"
    [ "$#" -eq 0 ] || printf '%s\n' "$@" >>"$CFG/servers/$server/$name/service.env"
}

# make_template ROOT NAME FILE...: a template whose example names it, holding empty FILEs
# (with their directories).
make_template() {
    local dir=$1/$2 file
    mkdir -p "$dir/example"
    printf 'TEMPLATE=%s\n' "$2" >"$dir/example/service.env"
    shift 2
    for file in "$@"; do
        mkdir -p "$(dirname "$dir/$file")"
        : >"$dir/$file"
    done
}

# Prints every path under $TEST_ROOT but HOME, sorted: what a refused command must not change.
tree_of() {
    (cd "$TEST_ROOT" && find . -path ./home -prune -o -print | LC_ALL=C sort)
}

# Stops the example-nginx a test started for the service whose directory on the server is DIR.
stop_test_nginx() {
    stop_pid_file "$1/data/run/nginx.pid"
}

# Fails when a hostile value made its canary file, here or on fleet server SERVER (a login
# shell starts in the account's home, so that is looked at too).
expect_no_canary() {
    [ ! -e "$TEST_ROOT/canary" ] || { echo "canary made locally" >&2; return 1; }
    run fleet_run "$1" find "$(fleet_base "$1")" -name canary
    # shellcheck disable=SC2154 # bats' run sets output
    expect_equal "$status $output" "0 "
    run fleet_run "$1" test -e canary
    expect_equal "$status" "1"
}

# Sets the connection mode MODE for the runs that follow: "default" (one master per run),
# "kept" (masters kept between runs) or "fresh" (every connection opened anew).
use_mode() {
    local env="$HOME/.config/velmora/velmora.env"
    sed -i '/^ssh.persist.seconds=/d' "$env"
    case $1 in
    default) export VELMORA_SSH_REUSE=1 ;;
    kept)
        export VELMORA_SSH_REUSE=1
        printf 'ssh.persist.seconds=60\n' >>"$env"
        ;;
    fresh) export VELMORA_SSH_REUSE=0 ;;
    esac
}

# Sets "modes" to the connection modes a test "in every mode" goes through: all three, or the
# ones VELMORA_TEST_MODES names (ctest runs such a test once per mode, side by side).
every_mode() {
    read -ra modes <<<"${VELMORA_TEST_MODES:-default kept fresh}"
}

# Makes DIR/rsync: the real rsync, but ending with its own code 12 where it would end with its
# ssh's 255, as it does when it finishes before it has seen that ssh end (on a busy machine).
write_early_rsync() {
    mkdir -p "$1"
    printf '#!/bin/sh\n%s "$@"\nstatus=$?\n[ "$status" -ne 255 ] || exit 12\nexit "$status"\n' \
        "$(command -v rsync)" >"$1/rsync"
    chmod 755 "$1/rsync"
}

# Starts velmora in the background with SIGINT at its default action (a shell's background job
# would ignore it), as a terminal's Ctrl-C finds it, its input from $VELMORA_INPUT; sets VPID.
start_velmora() {
    python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$VELMORA_BIN" "$@" \
        >"$TEST_ROOT/out" 2>"$TEST_ROOT/err" <"${VELMORA_INPUT:-/dev/null}" 3>&- &
    VPID=$!
}

# Waits (at most ten seconds) until FILE exists.
wait_for_file() {
    local _
    for _ in $(seq 1 100); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    echo "no $1" >&2
    return 1
}

# Waits (at most ten seconds) until the process PID is gone or a zombie; prints its state
# when it is still there.
expect_gone() {
    local _
    for _ in $(seq 1 100); do
        [ -z "$(ps -o stat= -p "$1" | grep -v '^Z')" ] && return 0
        sleep 0.1
    done
    expect_equal "$2: $(ps -o stat= -p "$1" | grep -v '^Z')" "$2: "
}

# Waits (at most five seconds) until no process's command line matches the pattern PATTERN
# (pgrep -f); fails, ending those that are left, when some still do.
expect_no_process() {
    local _ left=""
    for _ in $(seq 1 50); do
        left=$(pgrep -f "$1" || true)
        [ -z "$left" ] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086 # one word per pid
    kill $left
    echo "still running: $1" >&2
    return 1
}
