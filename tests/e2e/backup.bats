#!/usr/bin/env bats
# Backup and restore against real servers: archives come home byte for byte under their
# structured names, go back onto the same or another service, and no failure leaves a file
# that looks like a backup or touches an earlier one.

load helpers
source "$VELMORA_SOURCE/tests/fleet/fleet.bash"

STAMP_RE='[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}'

# Service db on alpha is installed once; each test gets its own configuration for it and a
# server holding nothing else but the installed service.
setup_file() {
    fleet_start alpha beta
    (
        velmora_setup
        init_config
        write_keeper_template
        add_keeper_service alpha db
        velmora_teardown
    )
}

teardown_file() {
    fleet_stop
}

setup() {
    velmora_setup
    # Whatever a fault makes relative lands in the test's own directory.
    cd "$TEST_ROOT"
    init_config
    BACKUPS="$CFG/backups"
    write_keeper_template
    fleet_add_server alpha
    "$VELMORA_BIN" create-service alpha keeper db >/dev/null
    reset_servers
    seed_data alpha db
}

# Leaves alpha with the installed service db and no data, and beta empty.
reset_servers() {
    local base
    base=$(fleet_base alpha)
    rm -rf "$base/backups" "$(fleet_base beta)"
    find "$base/services" -mindepth 1 -maxdepth 1 ! -name db -exec rm -rf {} +
    find "$base/services/db" -mindepth 1 -maxdepth 1 ! -name template ! -name config \
        -exec rm -rf {} +
}

teardown() {
    stop_test_nginx "$(svc_dir alpha web)"
    # A test that stops a server starts it again; one that failed half-way may not have.
    fleet_run alpha true 2>/dev/null || fleet_start alpha
    velmora_teardown
}

# A template whose service keeps its state in a data directory beside template/ and config/.
# Files in the service's remote directory make its scripts misbehave on purpose:
# backup_fault ("fail" or "nothing"), after_archive.sh (run once the archive is written),
# restore_fault and status_fault.
write_keeper_template() {
    local t="$CFG/templates/keeper"
    mkdir -p "$t/example"
    printf 'TEMPLATE=keeper\n' >"$t/example/service.env"
    printf '# The keeper template needs no defaults.\n' >"$t/_default.env"
    cat >"$t/install.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
mkdir -p "$(dirname "$CONFIG_PATH")/data"
EOF
    cat >"$t/backup.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
svc=$(dirname "$CONFIG_PATH")
fault=$(cat "$svc/backup_fault" 2>/dev/null || true)
[ "$fault" = fail ] && exit 3
[ "$fault" = nothing ] && exit 0
tar -czf "$1" -C "$svc" data
if [ -f "$svc/after_archive.sh" ]; then bash "$svc/after_archive.sh"; fi
EOF
    cat >"$t/restore.sh" <<'EOF'
#!/bin/bash
set -euo pipefail
svc=$(dirname "$CONFIG_PATH")
[ -f "$svc/restore_fault" ] && exit 4
rm -rf "$svc/data"
tar -xzf "$1" -C "$svc"
EOF
    cat >"$t/status.sh" <<'EOF'
#!/bin/bash
svc=$(dirname "$CONFIG_PATH")
[ ! -f "$svc/status_fault" ] && [ -d "$svc/data" ]
EOF
}

# Creates and installs keeper service SERVICE on fleet server SERVER (added when new).
add_keeper_service() {
    local server=$1 service=$2 out
    [ -d "$CFG/servers/$server" ] || fleet_add_server "$server"
    out=$("$VELMORA_BIN" create-service "$server" keeper "$service" 2>&1) ||
        { printf 'create-service failed:\n%s\n' "$out" >&2; return 1; }
    out=$("$VELMORA_BIN" install "$server" "$service" 2>&1) ||
        { printf 'install failed:\n%s\n' "$out" >&2; return 1; }
}

# The data directory of SERVICE on SERVER (the fleet's servers live on this machine).
data_dir() {
    printf '%s/services/%s/data' "$(fleet_base "$1")" "$2"
}

svc_dir() {
    printf '%s/services/%s' "$(fleet_base "$1")" "$2"
}

# Several files, one of them binary with every byte value, one in a subdirectory.
seed_data() {
    local d
    d=$(data_dir "$1" "$2")
    mkdir -p "$d/sub dir"
    printf 'first line\nsecond line\n' >"$d/notes.txt"
    printf 'key=value\n' >"$d/sub dir/settings.conf"
    for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done >"$d/all-bytes.bin"
    head -c 65537 /dev/urandom >>"$d/all-bytes.bin"
}

# Changes, removes and adds files of the data.
change_data() {
    local d
    d=$(data_dir "$1" "$2")
    printf 'changed\n' >"$d/notes.txt"
    rm "$d/sub dir/settings.conf"
    head -c 100 /dev/urandom >"$d/new.bin"
}

# Prints a fingerprint of a tree: every file's name and content, every directory's name.
tree_hash() {
    (cd "$1" && find . -print0 | sort -z | while IFS= read -r -d '' p; do
        if [ -f "$p" ]; then sha256sum "$p"; else printf 'dir %s\n' "$p"; fi
    done) | sha256sum | cut -d' ' -f1
}

# Prints every entry of the local backups directory (hidden ones too) with its hash.
backups_state() {
    [ -d "$BACKUPS" ] || { echo "no backups directory"; return 0; }
    (cd "$BACKUPS" && for f in $(ls -A); do printf '%s %s\n' "$f" "$(sha256sum <"$f")"; done)
}

# The backup file names in the local backups directory, oldest stamp first (their checksum
# files left out).
backup_names() {
    ls -A "$BACKUPS" 2>/dev/null | sed '/\.xxh64$/d' | sort
}

# The line restore prints for its safety backup of SERVICE on SERVER of TEMPLATE: the newest
# archive of theirs.
safety_line() {
    printf '   Safety backup: %s' "$(backup_names | grep -F -- "$1-_-$3-_-$2-_-" | tail -n 1)"
}

# Prints the time stamp of backup file name $1, and its date.
stamp_of() {
    local s=${1##*-_-}
    printf '%s' "${s%.tgz}"
}

date_of() {
    stamp_of "$1" | cut -c1-10
}

# Prints $1 with every time stamp replaced by STAMP.
unstamp() {
    sed -E "s/$STAMP_RE/STAMP/g" <<<"$1"
}

# The lines restore prints up to its question, for a backup of DATE taken from FROM restored
# onto SERVER SERVICE, of template TEMPLATE (keeper when not given).
restore_prompt() {
    local date=$1 from=$2 server=$3 service=$4 template=${5:-keeper}
    printf '%s\nRestoring %s backup of %s taken from %s, onto %s\n\n' \
        "$(config_line)" "$date" "$template" "$from" "$server"
    printf '*** ALL DATA FOR %s/%s WILL BE OVERWRITTEN! ***\n\n' "$server" "$service"
    printf 'Are you sure you want to continue? (y/n)'
}

restore_success() {
    restore_prompt "$@"
    printf '\nOK, here goes...\n1) Backing up existing service... Backup complete.\n'
    printf '%s\n' "$(safety_line "$3" "$4" "${5:-keeper}")"
    printf '2) Restoring service from backup...\n3) Healthchecking service...\n'
    printf '\e[32m\xe2\x9c\x93\e[0m Service is healthy'
}

# Backs up SERVER SERVICE and sets $name to the new archive's file name.
backup_ok() {
    local before
    before=$(backup_names)
    vel backup "$1" "$2"
    expect_equal "$status $err" "0 "
    name=$(comm -13 <(printf '%s\n' "$before") <(backup_names) | head -n 1)
    [ -n "$name" ]
}

@test "a backup comes home under its structured name and restore puts the exact bytes back" {
    original=$(tree_hash "$(data_dir alpha db)")
    before=$(date +%Y-%m-%d_%H-%M-%S)
    vel backup alpha db
    after=$(date +%Y-%m-%d_%H-%M-%S)
    # Run as fast as a script can: change and restore within the second of the backup.
    change_data alpha db
    name=$(backup_names)
    vel_input $'y\n' restore alpha db "$name"
    restore_status=$status restore_out=$out restore_err=$err

    [[ "$name" =~ ^alpha-_-keeper-_-db-_-($STAMP_RE)\.tgz$ ]]
    stamp=${BASH_REMATCH[1]}
    [[ ! "$stamp" < "$before" && ! "$stamp" > "$after" ]]
    base=$(fleet_base alpha)
    expect_equal "$restore_status" 0
    expect_equal "$restore_err" ""
    expect_equal "$restore_out" "$(restore_success "${stamp:0:10}" alpha alpha db)"
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$original"
    # The archive stays on the server too, with the same bytes.
    cmp "$base/backups/$name" "$BACKUPS/$name"
}

@test "backup prints where it works and how to restore" {
    vel backup alpha db
    name=$(backup_names)
    expect_equal "$status" 0
    expect_equal "$err" ""
    expect_equal "$out" "$(config_line)
Remote backups directory on alpha: $(fleet_base alpha)/backups
Backup created successfully. Restore with:
   velmora restore alpha db $name"
    # Nothing but the finished archive and its checksum is left in the backups directory.
    expect_equal "$(ls -A "$BACKUPS")" "$name
$name.xxh64"
    vel autocomplete restore alpha db
    expect_equal "$out" "$name"
}

@test "a backups directory whose path the shell would split or expand works as any other" {
    original=$(tree_hash "$(data_dir alpha db)")
    BACKUPS="$TEST_ROOT/back ups \`touch $TEST_ROOT/ran\` it's;x"
    sed -i "s|^local.backup.directory=.*|local.backup.directory=\"$BACKUPS\"|" \
        "$HOME/.config/velmora/velmora.env"
    backup_ok alpha db
    change_data alpha db
    vel_input $'y\n' restore alpha db "$name"
    expect_equal "$status $err" "0 "
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$original"
    expect_equal "$(backup_names | wc -l)" 2
    [ ! -e "$TEST_ROOT/ran" ]
}

@test "the safety copy a restore makes is itself a restorable backup" {
    original=$(tree_hash "$(data_dir alpha db)")
    backup_ok alpha db
    first=$name
    change_data alpha db
    changed=$(tree_hash "$(data_dir alpha db)")
    vel_input $'y\n' restore alpha db "$first"
    expect_equal "$status" 0
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$original"
    safety=$(backup_names | grep -v -x -F "$first")
    [[ "$safety" =~ ^alpha-_-keeper-_-db-_-($STAMP_RE)\.tgz$ ]]
    [[ "$safety" > "$first" ]]
    vel_input $'y\n' restore alpha db "$safety"
    expect_equal "$status $err" "0 "
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$changed"
}

@test "a backup never replaces one of the same second: it waits for a free stamp" {
    now=$(date +%s)
    for i in 0 1; do
        blocker="alpha-_-keeper-_-db-_-$(date -d "@$((now + i))" +%Y-%m-%d_%H-%M-%S).tgz"
        mkdir -p "$BACKUPS"
        printf 'earlier backup %s\n' "$i" >"$BACKUPS/$blocker"
    done
    earlier=$(backups_state)
    backup_ok alpha db
    stamp=$(stamp_of "$name")
    stamp_of_new=$(date -d "${stamp:0:10} ${stamp:11:2}:${stamp:14:2}:${stamp:17:2}" +%s)
    [ "$stamp_of_new" -ge $((now + 2)) ]
    expect_equal "$(backups_state | grep -v -F "$name")" "$earlier"
    expect_equal "$(backup_names | wc -l)" 3
}

@test "a backup restores onto another server and another service of the same template" {
    original=$(tree_hash "$(data_dir alpha db)")
    backup_ok alpha db
    add_keeper_service beta db
    add_keeper_service alpha db2
    stamp=$(date_of "$name")
    # A leading blank before the answer is skipped.
    vel_input $'  y\n' restore beta db "$name"
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(restore_success "$stamp" alpha beta db)"
    expect_equal "$(tree_hash "$(data_dir beta db)")" "$original"
    cmp "$(fleet_base beta)/backups/$name" "$BACKUPS/$name"
    vel_input $'y\n' restore alpha db2 "$name"
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(restore_success "$stamp" alpha alpha db2)"
    expect_equal "$(tree_hash "$(data_dir alpha db2)")" "$original"
}

@test "restore refuses what it cannot or must not restore, touching nothing" {
    backup_ok alpha db
    real=$name
    printf 'not an archive\n' >"$BACKUPS/alpha-_-other-_-web-_-2025-03-07_14-05-09.tgz"
    printf 'not an archive\n' >"$BACKUPS/alpha-_-keeper-_-2025-03-07_14-05-09.tgz"
    printf 'not an archive\n' >"$BACKUPS/alpha-_-keeper-_-db-_-x-_-2025-03-07_14-05-09.tgz"
    change_data alpha db
    data=$(tree_hash "$(data_dir alpha db)")
    local_state=$(backups_state)
    remote_state=$(ls -A "$(fleet_base alpha)/backups")
    absent=alpha-_-keeper-_-db-_-2001-01-01_00-00-00.tgz
    mismatch="Error: Backup template does not match service template. Can't restore."
    format="Error: Backup file format is incompatible, - in one of the names?"
    cases=(
        "alpha-_-other-_-web-_-2025-03-07_14-05-09.tgz|$mismatch"
        "alpha-_-keeper-_-2025-03-07_14-05-09.tgz|$format"
        "alpha-_-keeper-_-db-_-x-_-2025-03-07_14-05-09.tgz|$format"
        "$absent|Error: Backup file not found at $BACKUPS/$absent"
        "../backups/$real|Error: Invalid backup file name: ../backups/$real"
        "$BACKUPS/$real|Error: Invalid backup file name: $BACKUPS/$real"
        "..|Error: Invalid backup file name: .."
    )
    for case in "${cases[@]}"; do
        vel_input $'y\n' restore alpha db "${case%%|*}"
        expect_equal "$status" 1
        expect_equal "$out" "$(config_line)"
        expect_equal "$err" "${case#*|}"
    done
    for answer in $'n\n' $'Y\n' '' $'\n\n'; do
        vel_input "$answer" restore alpha db "$real"
        expect_equal "$status" 1
        expect_equal "$err" ""
        expect_equal "$out" "$(restore_prompt "$(date_of "$real")" alpha alpha db)
Restore cancelled."
    done
    vel restore alpha
    expect_equal "$status" 1
    expect_equal "$err" "Error: restore requires a target server, target service the backup file to restore"
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$data"
    expect_equal "$(backups_state)" "$local_state"
    expect_equal "$(ls -A "$(fleet_base alpha)/backups")" "$remote_state"
}

# Prints $1 as a terminal shows it: the scp program, which the test fleet's wrapper runs by
# its absolute path, named "scp", and without the carriage returns scp ends its lines with.
scp_said() {
    sed -E -e 's|^[^ ]*/scp: |scp: |' -e 's|\r$||' <<<"$1"
}

@test "names that would not parse back out of a backup file name are refused before any script runs" {
    for service in x-_-y db-_; do
        add_keeper_service alpha "$service"
    done
    cases=(
        "x-_-y|Error: Service name contains invalid character sequence ( -_- ) that would break backup naming scheme"
        "db-_|Error: Backup file path must hold the separator -_- exactly three times, but does not: $BACKUPS/alpha-_-keeper-_-db-_-_-STAMP.tgz"
    )
    for case in "${cases[@]}"; do
        service=${case%%|*}
        vel backup alpha "$service"
        expect_equal "$status" 1
        expect_equal "$out" "$(config_line)
Remote backups directory on alpha: $(fleet_base alpha)/backups"
        expect_equal "$(unstamp "$err")" "${case#*|}"
    done
    # No script ran: the server's backups directory stays empty, as does the local one.
    expect_equal "$(ls -A "$(fleet_base alpha)/backups") $(ls -A "$BACKUPS")" " "
}

@test "a template without a backup script is named, and nothing is touched" {
    mkdir -p "$CFG/templates/plain/example"
    printf 'TEMPLATE=plain\n' >"$CFG/templates/plain/example/service.env"
    "$VELMORA_BIN" create-service alpha plain web >/dev/null
    vel backup alpha web
    expect_equal "$status $err" "1 "
    expect_equal "$out" "$(config_line)
No backup script for plain"
    [ ! -e "$(fleet_base alpha)/backups" ] && [ ! -e "$BACKUPS" ]
}

# Runs a backup that must fail and checks that it leaves no file that looks like a backup
# and keeps the earlier ones as they were.
backup_fails_cleanly() {
    local earlier
    earlier=$(backups_state)
    vel backup alpha db
    expect_equal "$status" 1
    expect_equal "$(backups_state)" "$earlier"
}

@test "a backup whose server disappears during the copy home leaves no partial archive" {
    backup_ok alpha db
    # A reused connection would outlive the stopped listener: each connection is new here.
    export VELMORA_SSH_REUSE=0
    printf 'FLEET_DIR=%q\nsource %q\nfleet_stop_server alpha\n' "$FLEET_DIR" \
        "$VELMORA_SOURCE/tests/fleet/fleet.bash" >"$(svc_dir alpha db)/after_archive.sh"
    port=$(fleet_port alpha)
    backup_fails_cleanly
    fleet_start alpha
    expect_equal "$(scp_said "$err")" "ssh: connect to host 127.0.0.1 port $port: Connection refused
scp: Connection closed
Failed to copy backup file from server"
    # The archive was made on the server; only the copy failed.
    expect_equal "$(ls "$(fleet_base alpha)/backups" | wc -l)" 2
}

@test "a copy home that breaks off half-way leaves no partial archive" {
    backup_ok alpha db
    earlier=$(backups_state)
    size=$(stat -c %s "$BACKUPS/$name")
    # A file size limit below the archive's size stops scp in the middle of writing it, as a
    # full disk would.
    (ulimit -f $((size / 1024)) && exec "$VELMORA_BIN" backup alpha db) \
        >"$TEST_ROOT/out" 2>"$TEST_ROOT/err" </dev/null && status=0 || status=$?
    expect_equal "$status" 1
    # scp is started directly (no local shell reports its death): the failure is the program's.
    expect_equal "$(cat "$TEST_ROOT/err")" "Failed to copy backup file from server"
    expect_equal "$(backups_state)" "$earlier"
}

@test "a backup of the same name that appears during the copy home is never replaced" {
    # Runs on the server, which is this machine: it puts a file of the archive's name into
    # the local backups directory while the backup is under way.
    printf 'mkdir -p %q\nfor f in %q/*.tgz; do printf "squatter\\n" >%q/"${f##*/}"; done\n' \
        "$BACKUPS" "$(fleet_base alpha)/backups" "$BACKUPS" >"$(svc_dir alpha db)/after_archive.sh"
    vel backup alpha db
    expect_equal "$status" 1
    name=$(backup_names)
    [[ "$name" =~ ^alpha-_-keeper-_-db-_-$STAMP_RE\.tgz$ ]]
    expect_equal "$err" "Error: Could not move the copied backup to $BACKUPS/$name: File exists"
    expect_equal "$(cat "$BACKUPS/$name")" "squatter"
}

@test "a failing or empty backup script fails the backup and leaves nothing behind" {
    backup_ok alpha db
    rdir="$(fleet_base alpha)/backups"
    printf 'fail\n' >"$(svc_dir alpha db)/backup_fault"
    backup_fails_cleanly
    expect_equal "$(unstamp "$err")" \
        "Backup script failed on remote server: $rdir/alpha-_-keeper-_-db-_-STAMP.tgz"
    printf 'nothing\n' >"$(svc_dir alpha db)/backup_fault"
    backup_fails_cleanly
    expect_equal "$(scp_said "$(unstamp "$err")")" "scp: $rdir/alpha-_-keeper-_-db-_-STAMP.tgz: No such file or directory
Failed to copy backup file from server"
}

@test "a backup that stops before the script says at which step, whether the service or the backups directory" {
    local base rdir
    base=$(fleet_base alpha)
    rdir="$base/backups"
    # The service's variables are not on the server: it counts as not installed.
    mv "$(svc_dir alpha db)/config/service.env" "$TEST_ROOT/service.env"
    backup_fails_cleanly
    expect_equal "$out" "$(config_line)"
    expect_equal "$err" "Error: Required items not found on remote server: db backup.sh service.env 
Error: Required service directories not found on remote server
Is the service installed?"
    mv "$TEST_ROOT/service.env" "$(svc_dir alpha db)/config/service.env"
    # A file where the backups directory belongs.
    rm -rf "$rdir"
    : >"$rdir"
    vel backup alpha db
    expect_equal "$status" 1
    expect_equal "$out" "$(config_line)
Remote backups directory on alpha: $rdir"
    expect_equal "$err" "mkdir: cannot create directory '$rdir': File exists
Failed to create backups directory on server"
    expect_equal "$(ls -A "$BACKUPS" 2>/dev/null)" ""
    rm -f "$rdir"
}

@test "a local backups directory that cannot be made fails the backup before the script runs" {
    printf 'a regular file\n' >"$TEST_ROOT/plain-file"
    sed -i "s|^local.backup.directory=.*|local.backup.directory=\"$TEST_ROOT/plain-file/backups\"|" \
        "$HOME/.config/velmora/velmora.env"
    grep -q plain-file "$HOME/.config/velmora/velmora.env"
    BACKUPS="$TEST_ROOT/plain-file/backups"
    vel backup alpha db
    expect_equal "$status" 1
    expect_equal "$err" "Error: Could not create local backups directory $BACKUPS: Not a directory"
    expect_equal "$(ls -A "$(fleet_base alpha)/backups")" ""
}

@test "a restore whose safety backup fails stops before it touches the service" {
    backup_ok alpha db
    change_data alpha db
    data=$(tree_hash "$(data_dir alpha db)")
    printf 'fail\n' >"$(svc_dir alpha db)/backup_fault"
    earlier=$(backups_state)
    vel_input $'y\n' restore alpha db "$name"
    expect_equal "$status" 1
    expect_equal "$out" "$(restore_prompt "$(date_of "$name")" alpha alpha db)
OK, here goes...
1) Backing up existing service... "
    expect_equal "$(unstamp "$err")" "Backup script failed on remote server: $(fleet_base alpha)/backups/alpha-_-keeper-_-db-_-STAMP.tgz

Error: Backup failed, restore aborted.
You can try using   velmora install alpha db   to install the service afresh.
Otherwise, stop the service, create and initialise a new one, then restore to that."
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$data"
    expect_equal "$(backups_state)" "$earlier"
}

@test "a restore whose copy to the server fails runs no restore script" {
    backup_ok alpha db
    add_keeper_service beta db
    data=$(tree_hash "$(data_dir beta db)")
    # The server cannot create the archive there: a link into a missing directory.
    mkdir -p "$(fleet_base beta)/backups"
    ln -s "$TEST_ROOT/nowhere/file" "$(fleet_base beta)/backups/$name"
    vel_input $'y\n' restore beta db "$name"
    expect_equal "$status" 1
    expect_equal "$out" "$(restore_prompt "$(date_of "$name")" alpha beta db)
OK, here goes...
1) Backing up existing service... Backup complete.
$(safety_line beta db keeper)
2) Restoring service from backup..."
    expect_equal "$(scp_said "$err")" "scp: dest open \"$(fleet_base beta)/backups/$name\": No such file or directory
scp: failed to upload file $BACKUPS/$name to $(fleet_base beta)/backups/$name
Error: Failed to copy backup file $BACKUPS/$name to server beta"
    expect_equal "$(tree_hash "$(data_dir beta db)")" "$data"
}

@test "restore reports a failing restore script, and the health it finds either way" {
    backup_ok alpha db
    touch "$(svc_dir alpha db)/restore_fault"
    vel_input $'y\n' restore alpha db "$name"
    expect_equal "$status" 1
    expect_equal "$err" "Error: Restore script failed on remote server: $(fleet_base alpha)/backups/$name"
    expect_equal "$out" "$(restore_success "$(date_of "$name")" alpha alpha db)"
    rm "$(svc_dir alpha db)/restore_fault"
    touch "$(svc_dir alpha db)/status_fault"
    vel_input $'y\n' restore alpha db "$name"
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(restore_prompt "$(date_of "$name")" alpha alpha db)
OK, here goes...
1) Backing up existing service... Backup complete.
$(safety_line alpha db keeper)
2) Restoring service from backup...
3) Healthchecking service...
$(printf '\e[31m\xe2\x9c\x97\e[0m') Service is NOT healthy"
}


@test "the built-in example-nginx site makes the round trip byte for byte" {
    use_builtin_templates
    grep -q 'tar ' "$VELMORA_SYSTEM_TEMPLATES/example-nginx/backup.sh" 2>/dev/null ||
        skip "example-nginx has no real backup script yet"
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || skip "nginx is not installed"
    port=$(free_port)
    "$VELMORA_BIN" create-service alpha example-nginx web >/dev/null
    sed -i "s/^HTTP_PORT=.*/HTTP_PORT=$port/" "$CFG/servers/alpha/web/service.env"
    "$VELMORA_BIN" install alpha web >/dev/null
    site="$(svc_dir alpha web)/data/site"
    head -c 20000 /dev/urandom >"$site/logo.png"
    original=$(tree_hash "$site")
    logo=$(sha256sum <"$site/logo.png")
    rdir="$(fleet_base alpha)/backups"

    vel backup alpha web
    name=$(backup_names)
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(config_line)
Remote backups directory on alpha: $rdir
Site of web backed up to $rdir/$name
Backup created successfully. Restore with:
   velmora restore alpha web $name"
    printf 'defaced\n' >"$site/index.html"
    rm "$site/logo.png"

    vel_input $'y\n' restore alpha web "$name"
    expect_equal "$status $err" "0 "
    expect_equal "$(sed 's/(pid [0-9]*)/(pid N)/' <<<"$out")" "$(restore_prompt "$(date_of "$name")" alpha alpha web example-nginx)
OK, here goes...
1) Backing up existing service... Backup complete.
$(safety_line alpha web example-nginx)
2) Restoring service from backup...
Site of web restored from $rdir/$name
3) Healthchecking service...
nginx of web (pid N) answers on http://127.0.0.1:$port/
$(printf '\e[32m\xe2\x9c\x93\e[0m') Service is healthy"
    expect_equal "$(tree_hash "$site")" "$original"
    expect_equal "$(curl -s --noproxy '*' "http://127.0.0.1:$port/logo.png" | sha256sum)" "$logo"
}

# Writes a stand-in archive NAME with its checksum into the local backups directory, or with
# "remote" into alpha's backups directory on the server.
fake_archive() {
    local dir=$BACKUPS
    [ "${2:-}" = remote ] && dir="$(fleet_base alpha)/backups"
    mkdir -p "$dir"
    printf 'stand-in %s\n' "$1" >"$dir/$1"
    [ "${2:-}" = remote ] || printf '%016x  %s\n' 1 "$1" >"$dir/$1.xxh64"
}

# Sets backup.keep (and backup.keep.remote) in the user configuration.
set_keep() {
    printf 'backup.keep=%s\nbackup.keep.remote=%s\n' "$1" "$2" >>"$HOME/.config/velmora/velmora.env"
}

@test "backup.keep and backup.keep.remote prune that service's oldest archives, naming each" {
    ours=(alpha-_-keeper-_-db-_-2020-01-0{1,2,3}_00-00-00.tgz)
    others=(beta-_-keeper-_-db-_-2019-01-01_00-00-00.tgz alpha-_-keeper-_-db2-_-2019-01-01_00-00-00.tgz
        alpha-_-other-_-db-_-2019-01-01_00-00-00.tgz alpha-_-keeper-_-db-_-odd.tgz
        alpha-_-keeper-_-db-_-2019-01-01_00-00-00.tar.gz)
    for n in "${ours[@]}" "${others[@]}"; do fake_archive "$n"; fake_archive "$n" remote; done
    printf 'not ours\n' >"$BACKUPS/notes.txt"
    set_keep 2 1
    vel backup alpha db
    expect_equal "$status $err" "0 "
    name=$(backup_names | grep -E "^alpha-_-keeper-_-db-_-$STAMP_RE\.tgz$" | tail -n 1)
    expect_equal "$out" "$(config_line)
Remote backups directory on alpha: $(fleet_base alpha)/backups
Backup created successfully. Restore with:
   velmora restore alpha db $name
Removed old backup: ${ours[0]}
Removed old backup: ${ours[1]}
Removed old backup on alpha: ${ours[0]}
Removed old backup on alpha: ${ours[1]}
Removed old backup on alpha: ${ours[2]}"
    expect_equal "$(ls -A "$BACKUPS" | sort)" "$(printf '%s\n' "${others[@]}" "${others[@]/%/.xxh64}" \
        "${ours[2]}" "${ours[2]}.xxh64" "$name" "$name.xxh64" notes.txt | sort)"
    expect_equal "$(ls -A "$(fleet_base alpha)/backups" | sort)" \
        "$(printf '%s\n' "${others[@]}" "$name" | sort)"
    # Completion offers archives only, never a checksum file.
    vel autocomplete restore alpha db
    expect_equal "$out" "$(printf '%s\n' "${others[@]}" "${ours[2]}" "$name" | grep -v 'other\|tar.gz' | sort)"
}

@test "without a keep setting every archive stays; an invalid one stops the backup before it runs" {
    fake_archive alpha-_-keeper-_-db-_-2020-01-01_00-00-00.tgz
    vel backup alpha db
    expect_equal "$status $err" "0 "
    expect_equal "$(backup_names | wc -l)" 2
    earlier=$(backups_state)
    for bad in "0 1" "1 -1" "x 1" "1 2x"; do
        sed -i '/^backup\.keep/d' "$HOME/.config/velmora/velmora.env"
        # shellcheck disable=SC2086 # the two values
        set_keep $bad
        vel backup alpha db
        expect_equal "$status $out" "1 $(config_line)"
        [[ "$err" =~ ^"Error: Invalid value for backup.keep".*"in the user configuration (a whole number from 1 to 999999): " ]]
        expect_equal "$(backups_state)" "$earlier"
    done
}

@test "every backup has its checksum beside it, and a restore checks it before the server is touched" {
    command -v xxh64sum >/dev/null || skip "xxh64sum is not installed"
    backup_ok alpha db
    (cd "$BACKUPS" && xxh64sum -c --quiet "$name.xxh64")
    change_data alpha db
    data=$(tree_hash "$(data_dir alpha db)")
    remote_state=$(ls -A "$(fleet_base alpha)/backups")
    printf 'x' | dd of="$BACKUPS/$name" bs=1 seek=40 conv=notrunc status=none
    earlier=$(backups_state)
    vel_input $'y\n' restore alpha db "$name"
    expect_equal "$status $out" "1 $(config_line)"
    expect_equal "$err" "Error: Backup file does not match its checksum, restore aborted: $BACKUPS/$name"
    printf 'garbage\n' >"$BACKUPS/$name.xxh64"
    vel_input $'y\n' restore alpha db "$name"
    expect_equal "$status $out" "1 $(config_line)"
    expect_equal "$err" "Error: Unreadable checksum file, restore aborted: $BACKUPS/$name.xxh64"
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$data"
    expect_equal "$(ls -A "$(fleet_base alpha)/backups")" "$remote_state"
}

@test "an archive without a checksum restores as before, and --yes restores without asking" {
    original=$(tree_hash "$(data_dir alpha db)")
    backup_ok alpha db
    rm "$BACKUPS/$name.xxh64"
    change_data alpha db
    vel_input '' restore --yes alpha db "$name"
    expect_equal "$status $err" "0 "
    expect_equal "$(tree_hash "$(data_dir alpha db)")" "$original"
    expect_equal "$out" "$(config_line)
Restoring $(date_of "$name") backup of keeper taken from alpha, onto alpha

*** ALL DATA FOR alpha/db WILL BE OVERWRITTEN! ***

OK, here goes...
1) Backing up existing service... Backup complete.
$(safety_line alpha db keeper)
2) Restoring service from backup...
3) Healthchecking service...
$(printf '\e[32m\xe2\x9c\x93\e[0m') Service is healthy"
}

@test "restore without a file lists the backups to choose from, newest first, with size and time" {
    vel restore alpha db
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(config_line)
No backups to restore db on alpha from"
    fake_archive beta-_-keeper-_-web-_-2021-06-01_12-30-45.tgz
    fake_archive alpha-_-keeper-_-db-_-2020-01-02_03-04-05.tgz
    printf 'x%.0s' $(seq 1 1234) >"$BACKUPS/alpha-_-keeper-_-db-_-2020-01-02_03-04-05.tgz"
    fake_archive alpha-_-other-_-db-_-2022-01-01_00-00-00.tgz
    vel restore alpha db
    expect_equal "$status $err" "0 "
    expect_equal "$out" "$(config_line)
Backups to restore db on alpha from, newest first:
  2021-06-01 12:30:45    55  beta-_-keeper-_-web-_-2021-06-01_12-30-45.tgz
  2020-01-02 03:04:05  1234  alpha-_-keeper-_-db-_-2020-01-02_03-04-05.tgz"
    vel restore alpha nosuch
    expect_equal "$status $err" "1 Error: you need to create that service first, with:  velmora create-service alpha TEMPLATE nosuch
Error: Service not found"
}

@test "backup SERVER backs up each service that has a backup script, and fails when one fails" {
    add_keeper_service alpha db2
    seed_data alpha db2
    mkdir -p "$CFG/templates/plain/example"
    printf 'TEMPLATE=plain\n' >"$CFG/templates/plain/example/service.env"
    "$VELMORA_BIN" create-service alpha plain web >/dev/null
    vel backup alpha
    expect_equal "$status $err" "0 "
    expect_equal "$(backup_names | sed -E "s/$STAMP_RE/STAMP/")" "alpha-_-keeper-_-db-_-STAMP.tgz
alpha-_-keeper-_-db2-_-STAMP.tgz"
    rdir="$(fleet_base alpha)/backups"
    expect_equal "$(unstamp "$out")" "$(config_line)
Backing up db...
Remote backups directory on alpha: $rdir
Backup created successfully. Restore with:
   velmora restore alpha db alpha-_-keeper-_-db-_-STAMP.tgz
Backing up db2...
Remote backups directory on alpha: $rdir
Backup created successfully. Restore with:
   velmora restore alpha db2 alpha-_-keeper-_-db2-_-STAMP.tgz"
    printf 'fail\n' >"$(svc_dir alpha db)/backup_fault"
    vel backup alpha
    expect_equal "$status" 1
    expect_equal "$(unstamp "$err")" "Backup script failed on remote server: $rdir/alpha-_-keeper-_-db-_-STAMP.tgz"
    expect_equal "$(backup_names | grep -c db2)" 2
}
