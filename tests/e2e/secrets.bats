#!/usr/bin/env bats
# Secrets stay out of process lists: while template scripts run (install, a template command,
# the health probe, the agent's probes of `list` and `server NAME`), no argument list of any
# process on either machine holds a value of service.env or _default.env, nor of server.env
# but the connection's own (SSH_HOST, SSH_USER, SSH_PORT) and the server's base directory
# (VELMORA_DIR, a path that rsync, scp and each script's own path name); and a script still
# reads the operator's standard input.
#
# The fleet's servers run on this machine as the same user, so one sampler of
# /proc/*/cmdline sees both sides.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start s1
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    rm -rf "$(fleet_base s1)"
    init_config
    # The run's control sockets are made here, where the test can end kept masters.
    export XDG_RUNTIME_DIR="$TEST_ROOT/run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    fleet_add_server s1
    write_vault_template "$CFG/templates/vault"
    SERVICE_SECRET=svc-pw-$(secret_word)
    SPACED_SECRET="two words $(secret_word)"
    DEFAULT_SECRET=default-$(secret_word)
    SERVER_SECRET=server-$(secret_word)
    add_service s1 vault vault "DB_PASSWORD=$SERVICE_SECRET" "API_TOKEN=\"$SPACED_SECRET\""
    printf 'BACKUP_KEY=%s\n' "$DEFAULT_SECRET" >"$CFG/templates/vault/_default.env"
    printf 'SERVER_TOKEN=%s\n' "$SERVER_SECRET" >>"$CFG/servers/s1/server.env"
}

teardown() {
    end_kept_masters
    velmora_teardown
}

secret_word() {
    od -An -N8 -tx1 /dev/urandom | tr -d ' \n'
}

# A template whose scripts sleep while the sampler looks (seconds: one sweep of /proc takes
# a while on a busy machine), using builtins only around the values; echo-input.sh prints
# each line of its standard input, then "end".
write_vault_template() {
    mkdir -p "$1"
    printf 'echo "installing with $DB_PASSWORD"\nsleep 2\n' >"$1/install.sh"
    printf 'true\n' >"$1/uninstall.sh"
    printf '[ -n "$DB_PASSWORD$BACKUP_KEY" ] || exit 1\nsleep 2\n' >"$1/status.sh"
    printf 'sleep 3\n' >"$1/hold.sh"
    cat >"$1/echo-input.sh" <<'EOF'
while IFS= read -r line || [ -n "$line" ]; do printf '[%s]\n' "$line"; done
echo end
EOF
}

# Starts sampling every process's argument list into $TEST_ROOT/cmdlines until stop_sampler,
# and returns once the first sweep is done.
start_sampler() {
    SAMPLER_STOP="$TEST_ROOT/sampler.stop"
    CMDLINES="$TEST_ROOT/cmdlines"
    rm -f "$SAMPLER_STOP" "$CMDLINES" "$CMDLINES.ready"
    python3 -c '
import os, sys, time
stop, log = sys.argv[1], sys.argv[2]
seen = set()
sweeps = 0
while not os.path.exists(stop):
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    seen.add(f.read())
            except OSError:
                pass
    sweeps += 1
    if sweeps == 1:
        open(log + ".ready", "w").close()
    time.sleep(0.002)
with open(log, "wb") as f:
    for line in sorted(seen):
        f.write(line.replace(b"\0", b" ") + b"\n")
' "$SAMPLER_STOP" "$CMDLINES" &
    SAMPLER_PID=$!
    local i
    for ((i = 0; i < 200; i++)); do
        [ -e "$CMDLINES.ready" ] && return 0
        sleep 0.05
    done
    echo "the sampler did not start" >&2
    return 1
}

stop_sampler() {
    touch "$SAMPLER_STOP"
    wait "$SAMPLER_PID"
}

# Prints each sampled argument list that holds one of the given values, as it stands or in
# Base64 (up to three times nested, at any offset), which is how a shell line would carry it.
leaks_of() {
    python3 -c '
import base64, re, sys
secrets = [s.encode() for s in sys.argv[2:]]
token = re.compile(rb"[A-Za-z0-9+/]{8,}={0,2}")
def texts(text, depth):
    yield text
    if depth == 0:
        return
    for word in token.findall(text):
        for start in range(4):
            part = word[start:]
            part = part[: len(part) - len(part) % 4]
            try:
                decoded = base64.b64decode(part)
            except ValueError:
                continue
            yield from texts(decoded, depth - 1)
for line in open(sys.argv[1], "rb"):
    if any(s in t for t in texts(line, 3) for s in secrets):
        sys.stdout.write(line.decode(errors="replace"))
' "$CMDLINES" "$SERVICE_SECRET" "$SPACED_SECRET" "$DEFAULT_SECRET" "$SERVER_SECRET"
}

# Runs install, a template command, list and server NAME under the sampler in the current
# mode, and checks the argument lists it saw.
expect_no_secret_in_process_lists() {
    vel install s1 velmora-agent
    expect_equal "$status" 0
    start_sampler
    vel install s1 vault
    expect_equal "$status" 0
    expect_contains "$out" "installing with $SERVICE_SECRET"
    vel hold s1 vault
    expect_equal "$status $err" "0 "
    vel list
    expect_equal "$status" 0
    # The agent ran the service's status.sh with its variables (it fails without them).
    expect_contains "$(plain "$out")" "| s1 "
    vel server s1
    expect_equal "$status" 0
    expect_contains "$(plain "$out")" "vault"
    stop_sampler
    # The sampler saw the scripts and the sessions while they ran, on both sides.
    expect_contains "$(cat "$CMDLINES")" "/services/vault/template/hold.sh"
    expect_contains "$(cat "$CMDLINES")" "/services/vault/template/status.sh"
    expect_contains "$(cat "$CMDLINES")" "velmora-agent/template/_allservicesstatus.sh"
    expect_contains "$(cat "$CMDLINES")" "sshd: $(id -un)"
    expect_equal "$(leaks_of)" ""
}

@test "no variable value is in any argument list on either machine, with masters per run" {
    expect_no_secret_in_process_lists
}

@test "no variable value is in any argument list on either machine, without reuse" {
    export VELMORA_SSH_REUSE=0
    expect_no_secret_in_process_lists
}

@test "no variable value is in any argument list on either machine, with kept masters" {
    printf 'ssh.persist.seconds=60\n' >>"$HOME/.config/velmora/velmora.env"
    expect_no_secret_in_process_lists
}

# The control for the check above: the same sampler finds a value that does travel as an
# argument, plain or in Base64.
@test "the sampler finds a value that is an argument, plain or in Base64" {
    start_sampler
    bash -c 'sleep 3; true' "$SERVICE_SECRET"
    bash -c 'sleep 3; true' "$(printf 'x=%s' "$DEFAULT_SECRET" | base64 -w0)"
    stop_sampler
    expect_equal "$(leaks_of | wc -l)" 2
}

@test "a template script reads the operator's input to its end, after the steps before it" {
    vel install s1 vault
    expect_equal "$status" 0
    vel_input $'first line\n  second \\ line  \nno newline' echo-input s1 vault
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(config_line)
[first line]
[  second \\ line  ]
[no newline]
end"
    vel echo-input s1 vault
    expect_equal "$status $out" "0 $(config_line)
end"
}

# A terminal nobody types at never ends: the run ends with the script all the same, and an
# interrupt still stops it.
@test "input that never ends keeps no run waiting once the script is done, and INT still stops it" {
    vel install s1 vault
    mkfifo "$TEST_ROOT/tty"
    exec 7<>"$TEST_ROOT/tty"
    status=0
    timeout 20 "$VELMORA_BIN" hold s1 vault <"$TEST_ROOT/tty" >/dev/null 2>&1 || status=$?
    expect_equal "$status" 0
    printf 'sleep 30\n' >"$CFG/templates/vault/hold.sh"
    vel install s1 vault
    timeout 20 "$VELMORA_BIN" hold s1 vault <"$TEST_ROOT/tty" >/dev/null 2>&1 &
    local pid=$! i
    for ((i = 0; i < 100; i++)); do
        pgrep -f "/services/vault/template/hold.sh" >/dev/null && break
        sleep 0.1
    done
    kill -INT "$(pgrep -P "$pid" velmora)" 2>/dev/null || kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    exec 7>&-
    expect_equal "$status" 130
    # The hang-up ends the script on the server too.
    for ((i = 0; i < 100; i++)); do
        pgrep -f "/services/vault/template/hold.sh" >/dev/null || return 0
        sleep 0.1
    done
    echo "hold.sh still runs on the server" >&2
    return 1
}
