#!/usr/bin/env bats
# The built-in templates on a real server: example-nginx serving a site as an unprivileged
# nginx process, and velmora-agent reporting what runs there.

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
    GREEN_TICK=$'\e[32m\u2713\e[0m'
}

teardown() {
    stop_test_nginx "$BASE/services/site"
    velmora_teardown
}

# --- fixture --------------------------------------------------------------------------------


port_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The output with nginx's pid, which changes from run to run, written as N.
without_pids() {
    sed 's/(pid [0-9]*)/(pid N)/g' <<<"$1"
}

install_agent() {
    "$VELMORA_BIN" install web1 velmora-agent >/dev/null 2>&1
}

# Creates the example-nginx service "site" on web1 listening on a free port ($PORT).
create_site() {
    PORT=$(free_port)
    "$VELMORA_BIN" create-service web1 example-nginx site >/dev/null
    sed -i "s/^HTTP_PORT=.*/HTTP_PORT=$PORT/" "$CFG/servers/web1/site/service.env"
    SITE="$BASE/services/site"
    URL="http://127.0.0.1:$PORT/"
}

install_site() {
    create_site
    local output
    output=$("$VELMORA_BIN" install web1 site 2>&1) || {
        printf 'install failed:\n%s\n' "$output" >&2
        return 1
    }
}

# The overview's row for web1, without colours.
overview_row() {
    vel list
    expect_equal "$status" 0 || return 1
    plain "$out" | grep '^| web1 '
}

# --- scripts --------------------------------------------------------------------------------

@test "every script of the built-in templates passes shellcheck" {
    command -v shellcheck >/dev/null || { echo "shellcheck is not installed" >&2; return 1; }
    cd "$TEST_ROOT"
    local script failed=""
    for script in "$VELMORA_SOURCE"/templates/*/*.sh; do
        shellcheck "$script" >&2 || failed+=" ${script#"$VELMORA_SOURCE"/}"
    done
    expect_equal "$failed" ""
}

# --- example-nginx --------------------------------------------------------------------------

@test "example-nginx installs, serves its site on its port and keeps pid and logs in its data" {
    create_site

    vel install web1 site
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$(without_pids "$out")" "$(config_line)
$(title "Installing site (example-nginx) on web1")
Copying: [LOCAL] $VELMORA_SOURCE/templates/example-nginx
        [REMOTE] $SITE/template/
Copying: [LOCAL] $CFG/servers/web1/site
        [REMOTE] $SITE/config
Site of site created at $SITE/data/site
nginx of site is running (pid N) on $URL
Health: $GREEN_TICK"

    vel status web1 site
    expect_equal "$status|$err" "0|"
    expect_equal "$(without_pids "$out")" "$(config_line)
nginx of site (pid N) answers on $URL"

    expect_equal "$(curl -s --noproxy '*' "$URL")" \
        "$(cat "$VELMORA_SOURCE/templates/example-nginx/example/site/index.html")"
    # The master process is the one in the service's pid file, started with its own config.
    local pid
    pid=$(cat "$SITE/data/run/nginx.pid")
    expect_contains "$(tr '\0' ' ' <"/proc/$pid/cmdline")" "-c $SITE/data/run/nginx.conf"

    vel logs web1 site
    expect_equal "$status|$err" "0|"
    expect_equal "$(sed -n '1,2p' <<<"$out")" "$(config_line)
==> $SITE/data/logs/access.log <=="
    expect_contains "$out" '"GET / HTTP/1.1" 200 '
    expect_contains "$out" "==> $SITE/data/logs/error.log <=="

    vel ssh web1 site
    expect_equal "$status|$out" "0|$(config_line)"
    expect_equal "$err" "Shell in $SITE (site in data/site, logs in data/logs); type exit to leave.
No terminal here; for an interactive shell run: velmora ssh web1, then: cd '$SITE'"
    # Without a terminal the shell runs what velmora's own input gives it.
    vel_input $'pwd\nexit 3\necho not reached\n' ssh web1 site
    expect_equal "$status|$out" "0|$(config_line)
$SITE"
}

@test "example-nginx stops and starts, and the agent reports its health and port in list" {
    install_agent
    install_site
    expect_equal "$(overview_row)" "| web1 | 127.0.0.1 | + +    | $PORT |"

    vel stop web1 site
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
nginx of site stopped"
    port_answers "$PORT" && { echo "port $PORT still answers after stop" >&2; return 1; }

    vel status web1 site
    expect_equal "$status|$err" "1|status failed."
    expect_equal "$out" "$(config_line)
nginx of site is not running"
    # The service's name sorts before the agent's, so its mark comes first.
    expect_equal "$(overview_row)" "| web1 | 127.0.0.1 | x +    | $PORT |"

    vel start web1 site
    expect_equal "$status|$err" "0|"
    expect_equal "$(without_pids "$out")" "$(config_line)
nginx of site is running (pid N) on $URL"
    vel status web1 site
    expect_equal "$status" 0
    expect_equal "$(overview_row)" "| web1 | 127.0.0.1 | + +    | $PORT |"

    vel start web1 site
    expect_equal "$status|$err" "0|"
    expect_equal "$(without_pids "$out")" "$(config_line)
nginx of site is already running (pid N) on $URL"
}

@test "example-nginx keeps its site through a reinstall, and restore puts a backed-up site back" {
    install_site
    echo "kept" >"$SITE/data/site/index.html"
    "$VELMORA_BIN" install web1 site >/dev/null 2>&1
    expect_equal "$(curl -s --noproxy '*' "$URL")" "kept"

    vel backup web1 site
    expect_equal "$status|$err" "0|"
    local name
    name=$(sed -n 's/^   velmora restore web1 site //p' <<<"$out")
    expect_equal "$(tar -tzf "$CFG/backups/$name" | sort | tr '\n' ' ')" "site/ site/index.html "
    # No half-written archive is left beside the finished one.
    expect_equal "$(ls -A "$BASE/backups")" "$name"

    echo "broken" >"$SITE/data/site/index.html"
    echo "stray" >"$SITE/data/site/stray.html"
    vel_input "y" restore web1 site "$name"
    expect_equal "$status" 0
    expect_equal "$(curl -s --noproxy '*' "$URL")" "kept"
    expect_equal "$(ls -A "$SITE/data/site")" "index.html"
    expect_equal "$(ls -A "$SITE/data" | tr '\n' ' ')" "logs run site "
}

@test "example-nginx backup fails without a partial archive; restore refuses an unsafe archive" {
    install_site
    local run="cd '$SITE/template' && CONFIG_PATH='$SITE/config' SERVER=web1 SERVICE=site"

    # A missing target directory, and a tar that dies half way: non-zero, and nothing at the
    # target, not even a temporary file beside it.
    run bash -c "$run bash backup.sh '$TEST_ROOT/missing/site.tgz'"
    expect_equal "$status" 1
    [ ! -e "$TEST_ROOT/missing/site.tgz" ]
    mkdir -p "$TEST_ROOT/fake" "$TEST_ROOT/target"
    cat >"$TEST_ROOT/fake/tar" <<'EOF'
#!/bin/bash
while [ "$#" -gt 0 ]; do [ "$1" = -czf ] && echo half >"$2"; shift; done
exit 2
EOF
    chmod +x "$TEST_ROOT/fake/tar"
    run bash -c "$run PATH='$TEST_ROOT/fake:$PATH' bash backup.sh '$TEST_ROOT/target/site.tgz'"
    expect_equal "$status" 1
    expect_equal "$(ls -A "$TEST_ROOT/target")" ""

    # An archive holding a link, or a path outside the site, leaves the site untouched.
    mkdir -p "$TEST_ROOT/evil/site" "$TEST_ROOT/evil/other"
    ln -s / "$TEST_ROOT/evil/site/root"
    tar -C "$TEST_ROOT/evil" -czf "$TEST_ROOT/link.tgz" site
    tar -C "$TEST_ROOT/evil" -czf "$TEST_ROOT/outside.tgz" other
    local archive
    for archive in link outside; do
        run bash -c "$run bash restore.sh '$TEST_ROOT/$archive.tgz'"
        expect_equal "$status" 1
        expect_contains "$output" "Error: the archive holds"
    done
    expect_equal "$(curl -s --noproxy '*' "$URL")" \
        "$(cat "$VELMORA_SOURCE/templates/example-nginx/example/site/index.html")"
    expect_equal "$(ls -A "$SITE/data" | tr '\n' ' ')" "logs run site "
}

@test "example-nginx uninstall stops nginx, frees the port and removes the service" {
    install_site
    local pid
    pid=$(cat "$SITE/data/run/nginx.pid")

    vel uninstall web1 site
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
$(title "Uninstalling site (example-nginx) on web1")
nginx of site stopped
Service site successfully uninstalled from web1"
    port_answers "$PORT" && { echo "port $PORT still answers after uninstall" >&2; return 1; }
    # A stopped master stays a zombie (and answers kill -0) until its parent reaps it.
    ps -o stat= -p "$pid" | grep -qv '^Z' && { echo "nginx $pid still runs" >&2; return 1; }
    [ ! -e "$SITE" ]
}

# --- velmora-agent --------------------------------------------------------------------------

# A template whose status.sh records, with shell builtins only, the environment it was given,
# under the name in $DUMPS/next.
write_envdump_template() {
    mkdir -p "$1/example"
    echo 'true' >"$1/install.sh"
    cat >"$1/status.sh" <<'EOF'
read -r mode <"$DUMPS/next" || mode=none
export -p >"$DUMPS/$SERVICE.$mode"
exit "${STATUS_EXIT:-0}"
EOF
    cat >"$1/_default.env" <<'EOF'
SHARED=from-default
DEFAULT_ONLY=$SERVICE-default
EOF
    echo 'TEMPLATE=envdump' >"$1/example/service.env"
}

# The recorded environment of SERVICE under MODE, less what differs between any two shells.
dump() {
    grep -v -E '^declare -x (_|SHLVL|OLDPWD|SSH_CLIENT|SSH_CONNECTION)=' "$DUMPS/$1.$2"
}

@test "the agent runs each status.sh with the variables the program gives it, read as data" {
    DUMPS="$TEST_ROOT/dumps"
    mkdir -p "$DUMPS"
    echo install >"$DUMPS/next"
    write_envdump_template "$CFG/templates/envdump"
    "$VELMORA_BIN" create-service web1 envdump same >/dev/null
    cat >>"$CFG/servers/web1/same/service.env" <<EOF
DUMPS=$DUMPS
SERVER=impostor
AAA_EARLY=\$CONFIG_PATH/early
LATE=\${CONFIG_PATH}/late-\$SERVER
QUOTED="  two  blanks  "
ESCAPED=\\\$HOME
MIXED=\$HOME/x\$NOT_SET.y
SHARED=from-service
EOF
    "$VELMORA_BIN" create-service web1 envdump hostile >/dev/null
    echo "DUMPS=$DUMPS" >>"$CFG/servers/web1/hostile/service.env"
    "$VELMORA_BIN" create-service web1 envdump stuck >/dev/null
    printf 'DUMPS=%s\nSTATUS_EXIT=0\n' "$DUMPS" >>"$CFG/servers/web1/stuck/service.env"
    echo "STATUS_TIMEOUT=1" >>"$CFG/servers/web1/velmora-agent/service.env"
    "$VELMORA_BIN" install web1 >/dev/null 2>&1
    # On the server only (velmora itself would expand these for its own runs): values that
    # are shell code, a PATH of the service's own, a name that is no variable name, a status
    # that never ends, and a service directory whose name cannot stand in the report.
    cat >>"$BASE/services/hostile/config/service.env" <<EOF
INJECT=\$(touch "$TEST_ROOT/pwned-dollar")
TICKS=\`touch "$TEST_ROOT/pwned-tick"\`
PATH=/nonexistent
bad-name=x
EOF
    echo 'sleep 30' >"$BASE/services/stuck/template/status.sh"
    mkdir -p "$BASE/services/bad=name/template"
    echo "touch '$TEST_ROOT/pwned-name'" >"$BASE/services/bad=name/template/status.sh"

    echo program >"$DUMPS/next"
    "$VELMORA_BIN" status web1 same >/dev/null
    echo agent >"$DUMPS/next"
    vel _allservicesstatus web1 velmora-agent
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
hostile_HEALTH=healthy
hostile_PORTS=unknown
same_HEALTH=healthy
same_PORTS=unknown
stuck_HEALTH=unhealthy
stuck_PORTS=unknown
velmora-agent_HEALTH=healthy
velmora-agent_PORTS=unknown"

    # Exactly the environment the program's own run gave the same script.
    expect_equal "$(dump same agent)" "$(dump same program)"
    expect_contains "$(dump same agent)" "declare -x AAA_EARLY=\"/early\""
    expect_contains "$(dump same agent)" "declare -x LATE=\"$BASE/services/same/config/late-\""
    expect_contains "$(dump same agent)" "declare -x DEFAULT_ONLY=\"-default\""
    expect_not_contains "$(dump same agent)" "STATUS_TIMEOUT"
    # The hostile values reached its script as written, and ran nothing.
    expect_contains "$(dump hostile agent)" "declare -x INJECT=\"\\\$(touch"
    expect_contains "$(dump hostile agent)" "declare -x PATH=\"/nonexistent\""
    expect_not_contains "$(dump hostile agent)" "bad-name"
    [ ! -e "$TEST_ROOT/pwned-dollar" ] && [ ! -e "$TEST_ROOT/pwned-tick" ]
    [ ! -e "$TEST_ROOT/pwned-name" ]
}

@test "the agent reports example-nginx's port through its _ports.sh" {
    install_agent
    install_site
    vel _allservicesstatus web1 velmora-agent
    expect_equal "$status|$err" "0|"
    expect_equal "$out" "$(config_line)
site_HEALTH=healthy
site_PORTS=$PORT
velmora-agent_HEALTH=healthy
velmora-agent_PORTS=unknown"
}

# A template whose status.sh, once $MARKS/armed exists, marks its start in $MARKS, counts how
# many of its kind run at that moment, waits (at most WAIT tenths of a second, default 100)
# until $EXPECT of them run at once, and then never ends by itself when STUCK=yes.
write_service_meeting_template() {
    mkdir -p "$1/example"
    echo 'true' >"$1/install.sh"
    cat >"$1/status.sh" <<'EOS'
[ -e "$MARKS/armed" ] || exit 0
running() { ls "$MARKS" | grep -c '^running\.'; }
touch "$MARKS/started.$SERVICE" "$MARKS/running.$SERVICE"
running >"$MARKS/seen.$SERVICE"
for _ in $(seq 1 "${WAIT:-100}"); do
    [ "$(running)" -ge "$EXPECT" ] && break
    sleep 0.1
done
[ "$(running)" -ge "$EXPECT" ] && touch "$MARKS/met.$SERVICE"
[ "${STUCK:-}" = yes ] && sleep 60
rm -f "$MARKS/running.$SERVICE"
EOS
    # shellcheck disable=SC2016
    echo 'echo "$PORT"' >"$1/_ports.sh"
    echo 'TEMPLATE=meeting' >"$1/example/service.env"
}

# Adds meeting services NAME... to web1 with the settings given in $SETTINGS (one per line).
add_meeting_services() {
    local name
    for name in "$@"; do
        "$VELMORA_BIN" create-service web1 meeting "$name" >/dev/null
        printf 'MARKS=%s\n%s\n' "$MARKS" "$SETTINGS" >>"$CFG/servers/web1/$name/service.env"
    done
}

@test "the agent checks services at once: three stuck status.sh all run within one time-out" {
    MARKS="$TEST_ROOT/marks"
    mkdir -p "$MARKS"
    write_service_meeting_template "$CFG/templates/meeting"
    SETTINGS=$'EXPECT=3\nSTUCK=yes\nPORT=81' add_meeting_services s1 s2 s3
    SETTINGS=$'EXPECT=1\nPORT=82' add_meeting_services zz
    echo "STATUS_TIMEOUT=5" >>"$CFG/servers/web1/velmora-agent/service.env"
    "$VELMORA_BIN" install web1 >/dev/null 2>&1
    touch "$MARKS/armed"

    vel _allservicesstatus web1 velmora-agent
    expect_equal "$status|$err" "0|"
    # The report keeps its order and form: stuck ones are unhealthy, their ports still known.
    expect_equal "$out" "$(config_line)
s1_HEALTH=unhealthy
s1_PORTS=81
s2_HEALTH=unhealthy
s2_PORTS=81
s3_HEALTH=unhealthy
s3_PORTS=81
velmora-agent_HEALTH=healthy
velmora-agent_PORTS=unknown
zz_HEALTH=healthy
zz_PORTS=82"
    # Each stuck status.sh saw the other two start while it was running, so the three shared
    # one time-out rather than taking one each in turn.
    expect_equal "$(cd "$MARKS" && echo met.*)" "met.s1 met.s2 met.s3 met.zz"
}

@test "the agent runs at most STATUS_JOBS checks at once" {
    MARKS="$TEST_ROOT/marks"
    mkdir -p "$MARKS"
    write_service_meeting_template "$CFG/templates/meeting"
    # Each waits a second to meet all three, which it cannot while at most two run; then it
    # ends and lets the next one in.
    SETTINGS=$'EXPECT=3\nWAIT=10\nPORT=81' add_meeting_services s1 s2 s3
    echo "STATUS_JOBS=2" >>"$CFG/servers/web1/velmora-agent/service.env"
    "$VELMORA_BIN" install web1 >/dev/null 2>&1
    touch "$MARKS/armed"

    vel _allservicesstatus web1 velmora-agent
    expect_equal "$status|$err" "0|"
    expect_equal "$(grep -c '_HEALTH=healthy$' <<<"$out")" 4
    expect_equal "$(cat "$MARKS"/seen.* | sort -n | tail -n 1)" 2
    expect_equal "$(cd "$MARKS" && echo met.*)" "met.*"
    expect_equal "$(cd "$MARKS" && echo started.*)" "started.s1 started.s2 started.s3"
}
