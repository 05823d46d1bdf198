#!/usr/bin/env bats
# shellcheck disable=SC2016 # the remote lines are for the servers' shells to expand
# Commands over many servers at once, on real servers: three that answer (one whose install
# fails) and one where nothing listens. Each line behind its server's name, the summary,
# rolling batches, the JSON document, interrupts, and the ad-hoc command.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start web1 web2 web3
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    init_config
    fleet_add_server web1
    fleet_add_server web2
    fleet_add_server web3
    fleet_add_dead_server web4
    make_fanout_template
    add_service web1 svc tpl
    add_service web2 svc tpl FAIL=1
    add_service web3 svc tpl
    add_service web4 svc tpl
}

teardown() {
    velmora_teardown
}

# A template whose install fails when the service sets FAIL, and a command that names where
# it ran.
make_fanout_template() {
    mkdir -p "$CFG/templates/tpl/example"
    echo 'TEMPLATE=tpl' >"$CFG/templates/tpl/example/service.env"
    put_script "$CFG/templates/tpl/install.sh" <<'EOF'
#!/bin/bash
echo "installing $SERVICE"
if [ -n "$SLEEP" ]; then
    echo "sleeping"
    sleep "$SLEEP"
fi
if [ -n "$FAIL" ]; then
    echo "install broke" >&2
    exit 3
fi
EOF
    put_script "$CFG/templates/tpl/status.sh" <<'EOF'
#!/bin/bash
exit 0
EOF
    put_script "$CFG/templates/tpl/hello.sh" <<'EOF'
#!/bin/bash
echo "hello from $SERVER"
echo "to stderr from $SERVER" >&2
EOF
}

# Prints the last line of TEXT, the summary, without the time it took.
summary_of() {
    local last
    last=$(tail -n 1 <<<"$1")
    printf '%s\n' "${last% (*s)}"
}

# Fails unless every line of TEXT but the first NUM begins with one of the servers' names.
expect_prefixed() {
    local text=$1 skip=$2 line n=0
    while IFS= read -r line; do
        n=$((n + 1))
        [ "$n" -le "$skip" ] && continue
        [[ "$line" =~ ^web[1-4]:\  ]] || { echo "not prefixed: [$line]" >&2; return 1; }
    done <<<"$text"
}

@test "a pattern runs the command on every matched server, each line behind its name" {
    vel install web1,web3 svc
    [ "$status" -eq 0 ]
    vel hello 'web[13]' svc
    [ "$status" -eq 0 ]
    expect_equal "$(head -n 1 <<<"$out")" "$(config_line)"
    expect_prefixed "$out" 1
    expect_contains "$out" "web1: hello from web1"
    expect_contains "$out" "web3: hello from web3"
    expect_contains "$err" "web3: to stderr from web3"
    expect_equal "$(grep -c 'hello from' <<<"$out")" 2
    expect_equal "$(summary_of "$err")" \
        "2 servers: 2 ok, 0 failed; 0 unreachable"
}

@test "the summary names the servers that failed and those ssh could not reach" {
    vel install 'web*' svc
    [ "$status" -eq 1 ]
    expect_prefixed "$out" 1
    expect_prefixed "$(sed '$d' <<<"$err")" 0
    expect_contains "$out" "web1: installing svc"
    expect_contains "$err" "web2: install broke"
    expect_contains "$err" "web2: install failed."
    expect_contains "$err" "web4: install failed."
    expect_equal "$(summary_of "$err")" \
        "4 servers: 2 ok, 1 failed: web2; 1 unreachable: web4"
    [[ "$(tail -n 1 <<<"$err")" =~ \ \([0-9]+\.[0-9]\ s\)$ ]]
}

@test "every server ok ends with status 0; a group and a list name the servers" {
    mkdir -p "$CFG/groups"
    printf '# the good ones\nweb1\n\nweb3\n' >"$CFG/groups/good"
    vel install @good svc
    [ "$status" -eq 0 ]
    expect_equal "$(summary_of "$err")" \
        "2 servers: 2 ok, 0 failed; 0 unreachable"
    vel hello web3,web1 svc
    [ "$status" -eq 0 ]
    expect_contains "$(tail -n 1 <<<"$err")" "2 servers: 2 ok"
}

@test "one server's lines stay whole and in order, never mixed with another's" {
    local line server n
    vel ssh 'web[123]' -- 'for i in $(seq 1 3000); do echo "line-$i-$(printf %0100d 0)"; done'
    [ "$status" -eq 0 ]
    declare -A next=([web1]=1 [web2]=1 [web3]=1)
    while IFS= read -r line; do
        [[ "$line" =~ ^(web[123]):\ line-([0-9]+)-0{100}$ ]] || { echo "bad: [$line]" >&2; return 1; }
        server=${BASH_REMATCH[1]}
        n=${BASH_REMATCH[2]}
        [ "$n" -eq "${next[$server]}" ] || { echo "$server: $n after ${next[$server]}" >&2; return 1; }
        next[$server]=$((n + 1))
    done < <(sed 1d <<<"$out")
    for server in web1 web2 web3; do
        [ "${next[$server]}" -eq 3001 ]
    done
}

@test "--serial runs batches in name order and stops before the next one after a failure" {
    vel install 'web*' svc --serial 1
    [ "$status" -eq 1 ]
    expect_contains "$out" "web1: installing svc"
    expect_not_contains "$out" "web3:"
    expect_not_contains "$err" "web4:"
    expect_contains "$err" "Stopped after a failure; not touched: web3, web4"
    expect_equal "$(summary_of "$err")" \
        "4 servers: 1 ok, 1 failed: web2; 0 unreachable; 2 not run: web3, web4"
}

@test "--serial runs every batch while none fails; an unreachable server stops it too" {
    vel ssh @all --serial 2 -- true
    [ "$status" -eq 1 ]
    expect_equal "$(summary_of "$err")" \
        "4 servers: 3 ok, 0 failed; 1 unreachable: web4"
    fleet_add_dead_server web0
    vel ssh web1,web0 --serial 1 -- true
    [ "$status" -eq 1 ]
    expect_equal "$(summary_of "$err")" \
        "2 servers: 0 ok, 0 failed; 1 unreachable: web0; 1 not run: web1"
    vel ssh 'web[123]' --serial 2 --parallel 1 -- true
    [ "$status" -eq 0 ]
    expect_equal "$(summary_of "$err")" \
        "3 servers: 3 ok, 0 failed; 0 unreachable"
}

@test "bad values of --parallel and --serial are refused before anything runs" {
    local word
    for word in 0 -1 x 4097 ''; do
        vel ssh 'web*' --parallel "$word" -- touch "$TEST_ROOT/ran"
        [ "$status" -eq 1 ]
        expect_equal "$err" "Error: Invalid value for --parallel: $word"
    done
    vel install 'web*' svc --serial
    expect_equal "$err" "Error: Option --serial needs a value: --serial N"
    [ "$status" -eq 1 ]
    [ ! -e "$TEST_ROOT/ran" ]
}

@test "every server's run gets the line's other options; --help runs nothing" {
    # The servers are this machine and the fleet lives for the whole file.
    rm -rf "$(fleet_base web1)/services/svc"
    vel install 'web[13]' svc --diff
    [ "$status" -eq 0 ]
    expect_prefixed "$out" 1
    expect_contains "$out" "web1: | Changes install would make to"
    expect_contains "$out" "web3: | Changes install would make to"
    [ ! -e "$(fleet_base web1)/services/svc" ]
    vel install 'web*' svc --help
    [ "$status" -eq 0 ]
    expect_not_contains "$out$err" "web1:"
}

@test "--json prints one document with each server's status, exit status and output" {
    vel install 'web*' svc --json
    [ "$status" -eq 1 ]
    python3 - "$out" <<'EOF'
import json, sys
doc = json.loads(sys.argv[1])
by = {s["server"]: s for s in doc["servers"]}
assert [s["server"] for s in doc["servers"]] == ["web1", "web2", "web3", "web4"], doc
assert by["web1"]["status"] == "ok" and by["web1"]["exit_status"] == 0, by["web1"]
assert "installing svc" in by["web1"]["stdout"], by["web1"]
assert by["web2"]["status"] == "failed" and by["web2"]["exit_status"] == 1, by["web2"]
assert "install broke" in by["web2"]["stderr"], by["web2"]
assert by["web4"]["status"] == "unreachable" and by["web4"]["exit_status"] == 255, by["web4"]
assert all(s["seconds"] >= 0 for s in doc["servers"])
summary = doc["summary"]
assert (summary["servers"], summary["ok"], summary["failed"], summary["unreachable"]) == (4, 2, 1, 1), summary
EOF
    expect_equal "$(summary_of "$err")" \
        "4 servers: 2 ok, 1 failed: web2; 1 unreachable: web4"
}

@test "a word no template offers, or a target that matches nothing, is refused once" {
    vel nosuch 'web*' svc
    [ "$status" -eq 1 ]
    expect_equal "$(grep -c "Error: Unknown command 'nosuch'" <<<"$err")" 1
    expect_not_contains "$err" "web1:"
    vel install 'zz*' svc
    [ "$status" -eq 1 ]
    expect_equal "$err" "Error: No server matches: zz*"
    vel ssh 'web*' --
    [ "$status" -eq 1 ]
    expect_equal "$err" "Error: ssh requires a command after --"
    # A session or an editor is one server's at a time.
    vel edit 'web*' svc
    [ "$status" -eq 1 ]
    expect_not_contains "$out$err" "web1:"
    vel ssh 'web*' svc
    [ "$status" -eq 1 ]
    expect_not_contains "$out$err" "web1:"
}

@test "what the fleet's scan says about a server is said once, and behind that server alone" {
    add_service web3 ghost no-such-template
    mkdir -p "$CFG/servers/broken"
    echo 'SSH_PORT=not-a-port' >"$CFG/servers/broken/server.env"
    vel install web1,web3 svc
    [ "$status" -eq 0 ]
    expect_equal "$(summary_of "$err")" "2 servers: 2 ok, 0 failed; 0 unreachable"
    # Each server's run looks at its own server: web1's says nothing of web3 or broken.
    expect_equal "$(grep -c '^web1: .*no-such-template' <<<"$err")" 0
    expect_equal "$(grep -c '^web[13]: .*broken' <<<"$err")" 0
    expect_equal "$(grep -c '^web3: .*no-such-template' <<<"$err")" 1
    expect_equal "$(grep -c '^Error: Invalid server environment file: .*/broken$' <<<"$err")" \
        "$(grep -c '^Error: Invalid server environment file' <<<"$err")"
    expect_contains "$out" "web1: installing svc"
    expect_contains "$out" "web3: installing svc"
}

@test "each server's install starts two ssh: rsync's, which becomes the master, and its line's" {
    [ -z "${VELMORA_TEST_PERSIST_SECONDS:-}" ] || skip "masters are kept between runs"
    # The mode this is about: one master per run.
    export VELMORA_SSH_REUSE=1
    local dir=$TEST_ROOT/logging log=$TEST_ROOT/ssh.log server
    mkdir -p "$dir"
    printf '#!/bin/sh\necho "$*" >>%s\nexec %s "$@"\n' "$(printf %q "$log")" \
        "$(printf %q "$FLEET_DIR/bin/ssh")" >"$dir/ssh"
    chmod 755 "$dir/ssh"
    PATH="$dir:$PATH" vel install web1,web3 svc
    [ "$status" -eq 0 ]
    for server in web1 web3; do
        expect_equal "$(grep -c -- "-p $(fleet_port "$server") " "$log")" 2
        expect_equal "$(grep -- "-p $(fleet_port "$server") " "$log" |
            grep -c -e 'ControlMaster=yes.* -l ' -e 'ControlMaster=no.* VELMORA_RUN=')" 2
    done
    # Each master is asked to end on its socket: no `ssh -O` is started for it, and none is left.
    expect_equal "$(grep -c -- ' -O ' "$log")" 0
    expect_equal "$(grep -c "^-p " "$log") $(grep -vc -e "^-p " -e "^exit " "$log")" "4 0"
    for server in web1 web3; do
        expect_equal "$(ps -eo args | grep -F 'ControlMaster=yes' |
            grep -F -- "-p $(fleet_port "$server") " | grep -v grep)" ""
    done
}

@test "ssh SERVER -- COMMAND prints the output and ends with the status as they are" {
    vel ssh web1 -- 'echo "out $((6 * 7))"; echo "err" >&2; exit 7'
    [ "$status" -eq 7 ]
    expect_equal "$out" "$(config_line)
out 42"
    expect_equal "$err" "err"
    # The words are one line for the server's shell, joined by spaces as ssh joins them.
    vel ssh web1 -- echo 'a   b' '$((1 + 1))'
    expect_equal "$(sed 1d <<<"$out")" "a b 2"
    vel ssh web4 -- true
    [ "$status" -eq 255 ]
    vel ssh nosuch -- true
    [ "$status" -eq 1 ]
    expect_equal "$err" "Error: Server not found: nosuch"
}

@test "completion offers nothing for the words of an ad-hoc command" {
    vel autocomplete ssh web1
    expect_equal "$out" "svc"
    vel autocomplete ssh web1 --
    expect_equal "$out" ""
    vel autocomplete ssh 'web*' -- ls
    expect_equal "$out$err" ""
}

@test "the ad-hoc line reaches the server wrapped, nothing of it run on this side" {
    cd "$TEST_ROOT"
    vel ssh web1 -- 'echo $(echo remote) `touch local-canary`; ls local-canary 2>&1 | head -c 0'
    [ "$status" -eq 0 ]
    expect_contains "$out" "remote"
    [ ! -e "$TEST_ROOT/local-canary" ]
    fleet_run web1 'rm -f local-canary'
}

@test "many servers' ad-hoc commands: unreachable apart from failed" {
    vel ssh @all -- 'test "$(hostname)" && exit 5'
    [ "$status" -eq 1 ]
    expect_equal "$(summary_of "$err")" \
        "4 servers: 0 ok, 3 failed: web1, web2, web3; 1 unreachable: web4"
}

@test "SIGTERM stops every server's run, its remote side too, and prints what finished" {
    local pid i
    for server in web1 web3; do
        printf 'SLEEP=97.25\n' >>"$CFG/servers/$server/svc/service.env"
    done
    "$VELMORA_BIN" install web1,web3 svc >"$TEST_ROOT/out" 2>"$TEST_ROOT/err" </dev/null &
    pid=$!
    for ((i = 0; i < 100; i++)); do
        [ "$(grep -c 'sleeping' "$TEST_ROOT/out")" -eq 2 ] && break
        sleep 0.1
    done
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 143 ]
    expect_not_contains "$(cat "$TEST_ROOT/err")" "failed."
    expect_equal "$(summary_of "$(cat "$TEST_ROOT/err")")" \
        "2 servers: 0 ok, 0 failed; 0 unreachable; 2 stopped: web1, web3"
    # The servers are this machine: their scripts' sleeps are ended through each run's master.
    expect_no_process '^sleep 97.25$'
}

@test "Ctrl-C of ssh TARGET -- COMMAND ends the command on every server and prints what finished" {
    local i
    # A terminal's Ctrl-C reaches the whole foreground group: the run, each server's part and
    # their ssh. The run gets a group of its own here, SIGINT at its default action.
    python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setpgid(0, 0)
os.execvp(sys.argv[1], sys.argv[1:])' "$VELMORA_BIN" ssh 'web[13]' -- 'echo started; sleep 60.25' \
        >"$TEST_ROOT/out" 2>"$TEST_ROOT/err" </dev/null 3>&- &
    VPID=$!
    for ((i = 0; i < 100; i++)); do
        [ "$(grep -c 'started' "$TEST_ROOT/out")" -eq 2 ] && break
        sleep 0.1
    done
    expect_equal "$(pgrep -fc '^sleep 60.25$')" 2
    kill -INT -- "-$VPID"
    status=0
    wait "$VPID" || status=$?
    [ "$status" -eq 130 ]
    expect_equal "$(summary_of "$(cat "$TEST_ROOT/err")")" \
        "2 servers: 0 ok, 0 failed; 0 unreachable; 2 stopped: web1, web3"
    # The servers are this machine: the remote commands are gone too.
    expect_no_process '^sleep 60.25$'
}
