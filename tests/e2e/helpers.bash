# Shared set-up for the end-to-end suites: every test gets its own HOME, config directories
# and system template directory, and runs the built binary as a user would.

: "${VELMORA_BIN:?set VELMORA_BIN to the built velmora binary}"
: "${VELMORA_SOURCE:?set VELMORA_SOURCE to the source tree}"

# Gives the test a fresh HOME and an empty system template directory.
velmora_setup() {
    TEST_ROOT=$(mktemp -d "${BATS_TMPDIR:-/tmp}/velmora-e2e.XXXXXX")
    export HOME="$TEST_ROOT/home"
    export USER=${USER:-tester}
    mkdir -p "$HOME"
    export VELMORA_SYSTEM_TEMPLATES="$TEST_ROOT/system-templates"
    mkdir -p "$VELMORA_SYSTEM_TEMPLATES"
    # The suites compare colours and expect nano; the caller's own choices stay out.
    unset VISUAL EDITOR VELMORA_EDITOR NO_COLOR
}

velmora_teardown() {
    [ -n "${TEST_ROOT:-}" ] && rm -rf "$TEST_ROOT"
}

# Uses the repository's built-in templates as the system templates.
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

# Prints a port on 127.0.0.1 that nothing listens on.
free_port() {
    local port _
    for _ in $(seq 1 100); do
        port=$((30000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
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
