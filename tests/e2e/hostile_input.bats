#!/usr/bin/env bats
# What a hostile config directory or a hostile server answer can do, against a real server:
# template names and variable names that would run on the server, backups racing for one
# archive, links that loop, a create-service whose copy fails, an agent that never stops
# talking, a configuration file cut off while written, and names that are not UTF-8.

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
    # Whatever a fault makes relative lands in the test's own directory.
    cd "$TEST_ROOT"
    rm -rf "$(fleet_base s1)"
    init_config
    mkdir -p "$CFG/templates"
    write_recorder_template "$VELMORA_SYSTEM_TEMPLATES/example-nginx"
    fleet_add_server s1
}

teardown() {
    velmora_teardown
}

# A template whose install records the template name and the variables it was given, and
# whose backup writes its archive in two steps with a pause between them.
write_recorder_template() {
    put "$1/install.sh" <<'EOF'
printf 'TEMPLATE=[%s]\n' "$TEMPLATE"
printf 'GOOD=[%s]\n' "${GOOD:-}"
EOF
    put "$1/start.sh" <<<'echo started'
    put "$1/backup.sh" <<'EOF'
printf 'not yet an archive\n' >"$1"
sleep 1
tar -czf "$1" -C "$CONFIG_PATH" .
EOF
    put "$1/_default.env" <<<'GOOD=default'
    put "$1/example/service.env" <<<'TEMPLATE=example-nginx'
}

# --- names and variables that would run on the server ---------------------------------------

@test "a template name reaches the script as the literal name" {
    # shellcheck disable=SC2016 # the names are meant literally
    local names=('web$(touch canary)' 'we"b`touch canary`' 'a\$HOME;touch canary' "it's")
    local name
    for name in "${names[@]}"; do
        rm -rf "$CFG/servers/s1/site"
        vel create-template "$name"
        expect_equal "$status $err" "0 "
        vel create-service s1 "$name" site
        expect_equal "$status $err" "0 "
        vel install s1 site
        expect_equal "$err" ""
        expect_equal "$status" "0"
        expect_contains "$out" "TEMPLATE=[$name]"
    done
    expect_no_canary s1
}

@test "a variable name that is no shell identifier is skipped with a warning" {
    add_service s1 site example-nginx 'x;touch canary;y=1' 'GOOD=kept' 'export X=1'
    printf 'GOOD=default\n$(touch canary)=2\n' >"$VELMORA_SYSTEM_TEMPLATES/example-nginx/_default.env"
    vel install s1 site
    expect_equal "$status" "0"
    expect_contains "$out" "GOOD=[kept]"
    local env="$CFG/servers/s1/site/service.env"
    # shellcheck disable=SC2016
    expect_equal "$err" "Warning: Skipping variable with invalid name in $env: export X
Warning: Skipping variable with invalid name in $env: x;touch canary;y
Warning: Skipping variable with invalid name in $VELMORA_SYSTEM_TEMPLATES/example-nginx/_default.env: \$(touch canary)"
    expect_no_canary s1
}

# --- links that loop --------------------------------------------------------------------------

@test "a template link that loops counts as a missing template" {
    ln -s loop "$CFG/templates/loop"
    add_service s1 broken loop
    add_service s1 site example-nginx
    vel install s1 site
    expect_equal "$status" "0"
    expect_contains "$out" "TEMPLATE=[example-nginx]"
    expect_not_contains "$err" "filesystem error"
    vel start s1 site
    expect_equal "$status" "0"
    expect_contains "$out" "started"
    expect_not_contains "$err" "filesystem error"
    vel autocomplete start s1
    expect_equal "$status $out" "0 site"
    vel autocomplete create-service s1
    expect_equal "$status $out" "0 example-nginx"
    vel create-service s1 loop other
    expect_equal "$status" "1"
    expect_not_contains "$err" "filesystem error"
}

@test "a system templates root that loops holds no templates" {
    rm -rf "$VELMORA_SYSTEM_TEMPLATES"
    ln -s "$VELMORA_SYSTEM_TEMPLATES" "$VELMORA_SYSTEM_TEMPLATES"
    vel templates
    expect_equal "$status $err" "0 "
    expect_contains "$out" "No templates found."
    mkdir -p "$CFG/templates/mine"
    vel templates
    expect_equal "$status $err" "0 "
    expect_contains "$out" "mine"
    vel create-template fresh
    expect_equal "$status $err" "1 Error: Example template not found at $VELMORA_SYSTEM_TEMPLATES/example-nginx"
}

@test "create-service whose example cannot be copied fails and leaves no service behind" {
    local t="$CFG/templates"
    mkdir -p "$t/selfloop" "$t/innerloop/example"
    ln -s example "$t/selfloop/example"
    printf 'TEMPLATE=innerloop\n' >"$t/innerloop/example/service.env"
    ln -s loop "$t/innerloop/example/loop"
    local template
    for template in selfloop innerloop; do
        vel create-service s1 "$template" e1
        expect_equal "$status" "1"
        expect_contains "$err" "Error copying"
        expect_not_contains "$out" "created successfully"
        [ ! -e "$CFG/servers/s1/e1" ] || { echo "half-made service left for $template" >&2; return 1; }
    done
}

# --- backups racing for one archive ---------------------------------------------------------

# Waits until the clock is early in a second, so runs started now stamp the same second.
wait_for_second_start() {
    local _
    for _ in $(seq 1 200); do
        [ "$(date +%N | cut -c1)" = 0 ] && return 0
        sleep 0.01
    done
}

@test "backups of one service started in the same second each get a whole archive" {
    add_service s1 site example-nginx
    printf 'data\n' >"$CFG/servers/s1/site/data.txt"
    vel install s1 site
    expect_equal "$status" "0"
    local i
    wait_for_second_start
    for i in 1 2 3; do
        "$VELMORA_BIN" backup s1 site >"$TEST_ROOT/out.$i" 2>"$TEST_ROOT/err.$i" </dev/null &
    done
    wait
    for i in 1 2 3; do
        expect_equal "$(cat "$TEST_ROOT/err.$i")" ""
        expect_contains "$(cat "$TEST_ROOT/out.$i")" "Backup created successfully"
    done
    local archives=("$CFG"/backups/*.tgz)
    expect_equal "${#archives[@]}" 3
    for i in "${archives[@]}"; do
        tar -tzf "$i" >/dev/null || { echo "broken archive: $i" >&2; return 1; }
    done
    # Each run held its own name on the server; none is left half-written or empty there.
    expect_equal "$(find "$(fleet_base s1)/backups" -type f -empty | wc -l)" 0
}

@test "an archive already on the server under the name a backup forms is never written over" {
    add_service s1 site example-nginx
    vel install s1 site
    expect_equal "$status" "0"
    local rdir now i
    rdir="$(fleet_base s1)/backups"
    mkdir -p "$rdir"
    now=$(date +%s)
    for i in 0 1 2; do
        printf 'older archive\n' >"$rdir/s1-_-example-nginx-_-site-_-$(date -d "@$((now + i))" +%Y-%m-%d_%H-%M-%S).tgz"
    done
    vel backup s1 site
    expect_equal "$status $err" "0 "
    expect_equal "$(cat "$rdir"/*.tgz | grep -c 'older archive')" 3
    local archives=("$CFG"/backups/*.tgz)
    expect_equal "${#archives[@]}" 1
    tar -tzf "${archives[0]}" >/dev/null
}

# --- answers without bound -------------------------------------------------------------------

@test "an agent that answers more than a probe may hold is a failed server, at once, with its reason" {
    use_builtin_templates
    "$VELMORA_BIN" create-service s1 velmora-agent velmora-agent >/dev/null
    vel install s1 velmora-agent
    expect_equal "$status $err" "0 "
    # Far more than any fleet's status, every line of it well-formed, on a session that then
    # stays open.
    fleet_run s1 "cat >$(fleet_base s1)/services/velmora-agent/template/_allservicesstatus.sh" <<'EOF2'
yes chatty_HEALTH=healthy | head -n 2000000
echo $$ >"${CONFIG_PATH%/config}/agent.pid"
sleep 300
EOF2
    vel list
    expect_equal "$status" "0"
    expect_equal "$err" "Warning: s1: agent answered more than 4 MiB"
    row=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$out" | grep ' s1 ')
    expect_not_contains "$row" "✓"
    vel server s1
    expect_equal "$status" "0"
    expect_equal "$err" "Warning: s1: agent answered more than 4 MiB"
    # The agent left on the server was ended with the answer.
    local _ pid
    pid=$(cat "$(fleet_base s1)/services/velmora-agent/agent.pid")
    for _ in $(seq 1 50); do
        [ -z "$(ps -o stat= -p "$pid" | grep -v '^Z')" ] && break
        sleep 0.1
    done
    expect_equal "$(ps -o stat= -p "$pid" | grep -v '^Z')" ""
}

# --- configuration files cut off while written ----------------------------------------------

@test "a configuration write that is cut off leaves the old file whole" {
    local conf="$HOME/.config/velmora/velmora.env"
    printf 'my.key="%s"\n' "$(head -c 3000 /dev/zero | tr '\0' k)" >>"$conf"
    before=$(cat "$conf")
    mkdir -p "$TEST_ROOT/c2"
    # A file size limit of 2 KiB stops any write of the file half-way, as a full disk would.
    (ulimit -f 2 && exec "$VELMORA_BIN" init "$TEST_ROOT/c2") >"$TEST_ROOT/out" 2>"$TEST_ROOT/err" \
        </dev/null && status=0 || status=$?
    expect_equal "$status" "1"
    expect_equal "$(cat "$TEST_ROOT/err")" "Error in init: filesystem error: cannot write the configuration file: File too large [$conf]"
    expect_equal "$(cat "$conf")" "$before"
    expect_equal "$(ls -A "$HOME/.config/velmora")" "velmora.env"
    vel init "$TEST_ROOT/c2"
    expect_equal "$status $err" "0 "
    grep -q '^my.key="kkk' "$conf"
}

@test "create-template writes its service.env whole or not at all" {
    printf 'TEMPLATE=example-nginx\n%s\n' "$(head -c 4000 /dev/zero | tr '\0' v)" \
        >"$VELMORA_SYSTEM_TEMPLATES/example-nginx/example/service.env"
    vel create-template big
    expect_equal "$status $err" "0 "
    expect_equal "$(head -n 1 "$CFG/templates/big/example/service.env")" "TEMPLATE=big"
    expect_equal "$(ls -A "$CFG/templates/big/example")" "service.env"
}

# --- names that are not UTF-8 -----------------------------------------------------------------

@test "completion inserts a service name's own bytes, whatever they are" {
    # shellcheck disable=SC2016 # the names are meant literally
    local names=($'we\377b' $'caf\303\251' 'sp ace' 'x$(touch canary)`touch canary`')
    local name
    for name in "${names[@]}"; do
        add_service s1 "$name" example-nginx
    done
    local inserted
    # The completion function as bash runs it at a Tab press after "velmora start s1 ".
    inserted=$(bash -c '
        source "$1"
        COMP_WORDS=("$2" start s1 "")
        COMP_CWORD=3
        COMP_LINE="$2 start s1 "
        COMP_POINT=${#COMP_LINE}
        _velmora
        for reply in "${COMPREPLY[@]}"; do
            eval "word=$reply"
            printf "%s\n" "$word"
        done' bash "$VELMORA_SOURCE/completion/velmora.bash" "$VELMORA_BIN" | LC_ALL=C sort)
    expect_equal "$inserted" "$(printf '%s\n' "${names[@]}" | LC_ALL=C sort)"
    [ ! -e "$TEST_ROOT/canary" ]
}
