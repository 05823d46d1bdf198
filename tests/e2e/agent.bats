#!/usr/bin/env bats
# velmora-agent's report script on a real server, held against the plain agent it replaced
# (tests/e2e/reference/agent_plain.sh, which starts `timeout`, `env` and `bash` for every
# script): the same report, byte for byte, and the same environment, directory and arguments
# for every probe; a probe past its time-out ended with all it started; nothing written.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

setup_file() {
    fleet_start web1
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    use_builtin_templates
    BASE=$(fleet_base web1)
    rm -rf "$BASE"
    init_config
    fleet_add_server web1
    AGENT="$VELMORA_SOURCE/templates/velmora-agent/_allservicesstatus.sh"
    REFERENCE="$VELMORA_SOURCE/tests/e2e/reference/agent_plain.sh"
    AGENT_DIR="$BASE/services/velmora-agent/template"
    DUMPS="$TEST_ROOT/dumps"
}

teardown() {
    velmora_teardown
}

# --- fixture --------------------------------------------------------------------------------

# A template whose status.sh and _ports.sh record how they were started (script, arguments,
# directory, shell flags, blocked and ignored signals, and the exact environment they
# received) under $DUMPS/SERVICE.status and .ports, running programs by absolute path so that
# no variable of the service can stop them; status.sh exits STATUS_EXIT, _ports.sh prints
# PORTS.
write_probe_template() {
    mkdir -p "$1/example"
    echo 'true' >"$1/install.sh"
    local record
    record=$(
        cat <<'EOF'
record() {
    local s b i
    # One read of the whole file: /proc changes between the reads of a line-by-line loop.
    IFS= read -r -d '' s </proc/$$/status
    b=${s#*SigBlk:} i=${s#*SigIgn:}
    {
        printf '%s\n' "$0" "$#" "$*" "$PWD" "$-" "SigBlk:${b%%$'\n'*}" "SigIgn:${i%%$'\n'*}"
        /usr/bin/tr '\0' '\n' </proc/$$/environ | /usr/bin/grep -vE '^SSH_(CLIENT|CONNECTION)=' |
            LC_ALL=C /usr/bin/sort
    } >"$DUMPS/$SERVICE.$1"
}
EOF
    )
    printf '%s\n' "$record" 'record status' 'exit "${STATUS_EXIT:-0}"' >"$1/status.sh"
    printf '%s\n' "$record" 'record ports' 'echo "${PORTS-}"' >"$1/_ports.sh"
    printf 'SHARED=from-default\nDEFAULT_ONLY=$SERVICE-default\n' >"$1/_default.env"
    echo 'TEMPLATE=probe' >"$1/example/service.env"
}

# Creates and installs probe services NAME... on web1, each with the lines of $LINES added
# to its service.env.
add_probe_services() {
    local name
    for name in "$@"; do
        "$VELMORA_BIN" create-service web1 probe "$name" >/dev/null
        printf 'DUMPS=%s\n%s\n' "$DUMPS" "${LINES-}" >>"$CFG/servers/web1/$name/service.env"
    done
}

# Adds the lines of $LINES to the server's copy of SERVICE's service.env: values the program
# itself would expand in its own runs (it leaves them to the operator) reach only the agent.
add_server_lines() {
    printf '%s\n' "$LINES" >>"$BASE/services/$1/config/service.env"
}

# Installs the agent and the services created so far on web1, the agent with the time-out
# $1 when given (long enough for any probe that is not stuck on a busy machine).
install_all() {
    local output
    [ -z "${1-}" ] || echo "STATUS_TIMEOUT=$1" >>"$CFG/servers/web1/velmora-agent/service.env"
    output=$("$VELMORA_BIN" install web1 2>&1) || {
        printf 'install failed:\n%s\n' "$output" >&2
        return 1
    }
}

# Runs the agent script $1 on web1 as the overview does (captured in $out, $err, $status) and
# keeps what its probes recorded in $TEST_ROOT/$2.
run_agent() {
    cp "$1" "$AGENT_DIR/_allservicesstatus.sh"
    rm -rf "$DUMPS"
    mkdir -p "$DUMPS"
    vel _allservicesstatus web1 velmora-agent
    rm -rf "${TEST_ROOT:?}/$2"
    mv "$DUMPS" "$TEST_ROOT/$2"
}

# Runs the agent and then the plain agent, and fails unless their reports (standard output,
# standard error, status) and every record of their probes are the same. Leaves the agent's
# report in $out, $err and $status.
expect_as_reference() {
    local agent_out agent_err agent_status
    run_agent "$AGENT" agent
    agent_out=$out agent_err=$err agent_status=$status
    run_agent "$REFERENCE" reference
    expect_equal "$agent_status|$agent_out|$agent_err" "$status|$out|$err"
    diff -r "$TEST_ROOT/reference" "$TEST_ROOT/agent" >&2
    out=$agent_out err=$agent_err status=$agent_status
}

# Every name a variable may have that the shell or either agent script gives a meaning:
# the shell's own variables and every name either script expands, assigns or declares, less
# the ones whose value the shell changes from moment to moment (a random number, the time, a
# process number).
variable_names() {
    {
        env -i bash --norc --noprofile -c 'compgen -v'
        # The shell's variables that a fresh shell leaves unset.
        printf '%s\n' BASH_COMPAT BASH_ENV BASH_XTRACEFD CDPATH COPROC ENV FUNCNAME FUNCNEST \
            GLOBIGNORE HISTFILE HOME MAPFILE OPTARG PIPESTATUS POSIXLY_CORRECT TMOUT
        grep -ohE '\$\{?[A-Za-z_][A-Za-z0-9_]*|\b[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=|\{[a-z_]+\}' \
            "$AGENT" "$REFERENCE" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | head -c 100000
        grep -hE '^ *(local|declare|for|read|unset) ' "$AGENT" "$REFERENCE" |
            grep -oE '\b[A-Za-z_][A-Za-z0-9_]*\b'
    } | LC_ALL=C sort -u |
        grep -vxE 'RANDOM|SRANDOM|SECONDS|EPOCHREALTIME|EPOCHSECONDS|BASHPID|DUMPS|TEMPLATE'
}

# Fails when any process numbered in the files $@ still runs (a zombie has ended).
expect_ended() {
    local file pid
    for file in "$@"; do
        pid=$(cat "$file")
        if ps -o stat= -p "$pid" | grep -qv '^Z'; then
            echo "process $pid of $file still runs" >&2
            return 1
        fi
    done
}

# --- the same report and environment as the plain agent --------------------------------------

@test "the agent reports what the plain agent reports and starts every probe the same way" {
    write_probe_template "$CFG/templates/probe"
    LINES='PORTS=80, 443' add_probe_services healthy noports nostatus stuck
    LINES=$'STATUS_EXIT=3\nPORTS=8080,x,70000,0443' add_probe_services failing
    # Values with blanks, quotes, references in both directions of the name order, escapes
    # and shell code, which must reach the probes as the plain agent passes them.
    add_probe_services quoting
    install_all 3
    LINES=$(
        cat <<EOF
SPACES="  two  blanks  "
QUOTES=it's "quoted" \`twice\`
AAA_EARLY=\$ZZZ_LATE/early
ZZZ_LATE=\${AAA_EARLY}late-\$SERVICE
MIXED=\$HOME/x\$NOT_SET.y
ESCAPED=\\\$HOME\\\\
SHARED="from service"
INJECT=\$(touch "$TEST_ROOT/canary")
TICKS=\`touch "$TEST_ROOT/canary"\`
ARRAY=(a "b c")
EOF
    )
    add_server_lines quoting
    rm "$BASE/services/noports/template/_ports.sh" "$BASE/services/nostatus/template/status.sh"
    echo 'sleep 30' >"$BASE/services/stuck/template/status.sh"

    expect_as_reference
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
failing_HEALTH=unhealthy
failing_PORTS=8080,443
healthy_HEALTH=healthy
healthy_PORTS=80,443
noports_HEALTH=healthy
noports_PORTS=unknown
nostatus_HEALTH=unknown
nostatus_PORTS=80,443
quoting_HEALTH=healthy
quoting_PORTS=unknown
stuck_HEALTH=unhealthy
stuck_PORTS=80,443
velmora-agent_HEALTH=healthy
velmora-agent_PORTS=unknown"
    # Both agents' probes left their records, and the values are the ones expected.
    expect_equal "$(cd "$TEST_ROOT/agent" && echo *)" \
        "failing.ports failing.status healthy.ports healthy.status noports.status nostatus.ports quoting.ports quoting.status stuck.ports"
    grep -qxF 'SPACES=two  blanks' "$TEST_ROOT/agent/quoting.status"
    grep -qxF 'ZZZ_LATE=/earlylate-quoting' "$TEST_ROOT/agent/quoting.status"
    grep -qxF "INJECT=\$(touch \"$TEST_ROOT/canary\")" "$TEST_ROOT/agent/quoting.status"
    [ ! -e "$TEST_ROOT/canary" ]
}

@test "a probe variable of any name the shell or the agent uses reaches the probe as the plain agent gives it" {
    write_probe_template "$CFG/templates/probe"
    add_probe_services model
    install_all
    # One service per name, so that each name alone decides how its probes are started.
    local name count=0
    while read -r name; do
        cp -r "$BASE/services/model" "$BASE/services/v_$name"
        printf '%s=  "two  words" $HOME \\$x\n' "$name" >>"$BASE/services/v_$name/config/service.env"
        count=$((count + 1))
    done < <(variable_names)
    [ "$count" -gt 100 ]

    expect_as_reference
    expect_equal "$status|$err" "0|"
    expect_equal "$(grep -c '_HEALTH=healthy$' <<<"$out")" $((count + 2))
    expect_equal "$(find "$TEST_ROOT/agent" -type f | wc -l)" $((2 * count + 2))
}

@test "started with names the shell cannot hold or keeps for itself, the agent starts probes as the plain agent does" {
    write_probe_template "$CFG/templates/probe"
    LINES='PORTS=80' add_probe_services plain
    add_probe_services quoting
    install_all
    LINES='QUOTED=" a b " $HOME' add_server_lines quoting
    local -a entries=('a-b=1' 'BASH_FUNC_f%%=() {  echo hi
}' 'IFS=x' 'SHELLOPTS=braceexpand:hashall:interactive-comments' 'BASHOPTS=cmdhist' 'LINENO=3'
        'TMOUT=1' 'PS4=x' '_=foo' 'SHLVL=7' 'PWD=/elsewhere' 'OLDPWD=/x' 'CDPATH=/tmp' 'GLOBIGNORE=*'
        'BASH_ENV=/dev/null' 'ENV=/dev/null' 'LC_ALL=C.UTF-8' 'POSIXLY_CORRECT=1' 'BASH_XTRACEFD=2')
    local entry i failed=""
    while read -r entry; do entries+=("$entry=a b"); done < <(variable_names | grep -v '^[A-Z]')
    printf '%s\0' "${entries[@]}" >"$TEST_ROOT/entries"
    # One session runs both agents once for each entry, as the program runs the agent but with
    # the entry added to its environment.
    cat >"$TEST_ROOT/compare.sh" <<EOF
i=0
while IFS= read -r -d '' entry; do
    for script in agent:$AGENT reference:$REFERENCE; do
        cp "\${script#*:}" "$AGENT_DIR/_allservicesstatus.sh"
        rm -rf "$DUMPS" && mkdir -p "$DUMPS"
        (cd "$AGENT_DIR" && env "\$entry" DUMPS="$DUMPS" CONFIG_PATH="$BASE/services/velmora-agent/config" \\
            SERVER=web1 SERVICE=velmora-agent bash _allservicesstatus.sh >"$DUMPS/report" 2>&1
            echo "status \$?" >>"$DUMPS/report")
        mkdir -p "$TEST_ROOT/runs/\$i" && mv "$DUMPS" "$TEST_ROOT/runs/\$i/\${script%%:*}"
    done
    i=\$((i + 1))
done <"$TEST_ROOT/entries"
EOF
    fleet_run web1 "bash $(printf %q "$TEST_ROOT/compare.sh")"
    for i in "${!entries[@]}"; do
        diff -r "$TEST_ROOT/runs/$i/reference" "$TEST_ROOT/runs/$i/agent" >&2 || failed+=" ${entries[i]}"
    done
    expect_equal "$failed" ""
    # The last entry ran a full report, so the comparison was not of two failures.
    expect_contains "$(cat "$TEST_ROOT/runs/$i/agent/report")" $'plain_PORTS=80\nquoting_HEALTH=healthy'
}

# --- time-outs and the server ---------------------------------------------------------------

@test "a probe past its time-out is ended with all it started, also when it ignores SIGTERM" {
    write_probe_template "$CFG/templates/probe"
    add_probe_services stuck
    install_all 2
    mkdir -p "$DUMPS"
    cat >"$BASE/services/stuck/template/status.sh" <<'EOF'
echo $$ >"$DUMPS/status.pid"
sleep 30 &
echo $! >"$DUMPS/status-child.pid"
wait
EOF
    cat >"$BASE/services/stuck/template/_ports.sh" <<'EOF'
trap '' TERM
echo $$ >"$DUMPS/ports.pid"
sleep 30 &
echo $! >"$DUMPS/ports-child.pid"
echo 80
wait
EOF
    cp "$AGENT" "$AGENT_DIR/_allservicesstatus.sh"
    vel _allservicesstatus web1 velmora-agent
    expect_equal "$status|$err|$out" "0||$(config_line)
stuck_HEALTH=unhealthy
stuck_PORTS=unknown
velmora-agent_HEALTH=healthy
velmora-agent_PORTS=unknown"
    expect_ended "$DUMPS"/*.pid
}

@test "every service is reported once when its probes end just as their time-outs fall due" {
    write_probe_template "$CFG/templates/probe"
    add_probe_services model
    install_all 1
    # Forty services whose probes end a few milliseconds either side of the one-second
    # time-out, so that the agent reads their messages while deadlines fall due.
    local i run expected="" services=""
    for ((i = 10; i < 50; i++)); do
        cp -r "$BASE/services/model" "$BASE/services/t$i"
        printf 'sleep 0.9%s\n' "$((i + 49))" >"$BASE/services/t$i/template/status.sh"
        printf 'sleep 1.00%s; echo 80\n' "$((i % 10))" >"$BASE/services/t$i/template/_ports.sh"
    done
    rm -rf "$BASE/services/model"
    cp "$AGENT" "$AGENT_DIR/_allservicesstatus.sh"
    for ((i = 10; i < 50; i++)); do services+="t$i t$i "; done
    for run in 1 2 3; do
        vel _allservicesstatus web1 velmora-agent
        expect_equal "$status|$err" "0|"
        # Health and ports vary with the machine's speed; every service must be there, in order.
        expect_equal "$(sed -n 's/_\(HEALTH\|PORTS\)=.*//p' <<<"${out#"$(config_line)"}" | tr '\n' ' ')" \
            "${services}velmora-agent velmora-agent "
    done
}

@test "the agent writes nothing on the server, in either way it starts probes" {
    command -v strace >/dev/null || { echo "strace is not installed" >&2; return 1; }
    write_probe_template "$CFG/templates/probe"
    add_probe_services healthy failing stuck
    # A variable the shell keeps for itself makes the agent start that service's probes
    # through env.
    LINES='RANDOM=4' add_probe_services special
    install_all 5
    local service
    for service in healthy failing stuck special; do
        printf 'exit %s\n' "$([ "$service" = failing ] && echo 3 || echo 0)" \
            >"$BASE/services/$service/template/status.sh"
        echo 'echo 80' >"$BASE/services/$service/template/_ports.sh"
    done
    echo 'sleep 30' >"$BASE/services/stuck/template/status.sh"
    cp "$AGENT" "$AGENT_DIR/_allservicesstatus.sh"
    local line
    line=$(printf 'cd %q && CONFIG_PATH=%q SERVER=web1 SERVICE=velmora-agent STATUS_TIMEOUT=5 strace -ff -qq -s 4096 -o %q -e trace=%s bash _allservicesstatus.sh' \
        "$AGENT_DIR" "$BASE/services/velmora-agent/config" "$TEST_ROOT/trace" \
        execve,open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,truncate,mknod,mknodat)
    run fleet_run web1 "$line"
    # shellcheck disable=SC2154 # bats' run sets output
    expect_equal "$status|$output" "0|failing_HEALTH=unhealthy
failing_PORTS=80
healthy_HEALTH=healthy
healthy_PORTS=80
special_HEALTH=healthy
special_PORTS=80
stuck_HEALTH=unhealthy
stuck_PORTS=80
velmora-agent_HEALTH=healthy
velmora-agent_PORTS=unknown"
    # Opened for reading only, or the null device, a terminal that is not there, or a pipe of
    # the shell's own: nothing else.
    # One file per process, so that no call is split by another's.
    cat "$TEST_ROOT"/trace.* >"$TEST_ROOT/trace"
    local writes
    writes=$(grep -v 'execve(' "$TEST_ROOT/trace" | grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|creat\(|mkdir|rename|link\(|linkat|unlink|rmdir|truncate|mknod' "$TEST_ROOT/trace" |
        grep -vE '"/dev/null"|"/dev/tty", O_RDWR\|O_NONBLOCK\) = -1|"/dev/fd/[0-9]+"' || true)
    expect_equal "$writes" ""
    # The probes ran both ways: as bash straight from the agent, and through env.
    grep -q 'execve("[^"]*bash", \["[^"]*bash", "[^"]*/healthy/template/status.sh"' "$TEST_ROOT/trace"
    ! grep -q 'execve("[^"]*env", .*/healthy/template/status.sh"' "$TEST_ROOT/trace"
    grep -q 'execve("[^"]*env", \["env", "-i", .*"[^"]*/special/template/status.sh"' "$TEST_ROOT/trace"
}
