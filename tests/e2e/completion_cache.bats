#!/usr/bin/env bats
# The cache completion keeps of the fleet: every change is seen at the very next Tab, the
# answers are the same without it, and a file that is not the user's own is never believed.

load helpers

setup() {
    velmora_setup
    local sys=$VELMORA_SYSTEM_TEMPLATES
    mkdir -p "$sys/web/example" "$sys/app/example"
    touch "$sys/web/install.sh" "$sys/web/status.sh" "$sys/app/install.sh" "$sys/app/backup.sh"
    # A template no service uses, with a command of its own: the command list can then never
    # be answered from the first servers alone, and comes from the cache.
    mkdir -p "$sys/spare/example"
    touch "$sys/spare/frob.sh"
    init_config
    # shellcheck disable=SC2016 # the user is a reference the server.env expands
    write_server "$CFG" alpha SSH_HOST=host.example 'SSH_USER=$OPERATOR' SSH_PORT=22 \
        VELMORA_DIR=/srv/velmora
    export OPERATOR=op
    add_service alpha shop web
    CACHE=$HOME/.cache/velmora
}

teardown() {
    velmora_teardown
}

# Waits until every file written so far is older than a tick of any file system's clock: a
# scan keeps its summary only then.
settle() {
    sleep 1.1
}

# Sets $answer to what the command list and the server list print, on both streams, with the
# cache in place; $expected to the same with no cache possible (its directory under a file).
answers() {
    local part
    answer="" expected=""
    for part in "" install; do
        # shellcheck disable=SC2086 # the empty part is no word
        vel autocomplete $part
        answer+="$out|$err|$status;"
        XDG_CACHE_HOME=$TEST_ROOT/no-cache/under-a-file capture "$VELMORA_BIN" autocomplete $part
        expected+="$out|$err|$status;"
    done
}

# Prints the one cache file, and fails when there is none or more than one.
cache_file() {
    local files=("$CACHE"/fleet-*)
    if [ "${#files[@]}" -ne 1 ] || [ ! -f "${files[0]}" ]; then
        echo "no single cache file in $CACHE" >&2
        return 1
    fi
    printf '%s\n' "${files[0]}"
}

@test "the cache is private to the user, in XDG_CACHE_HOME or ~/.cache" {
    touch "$TEST_ROOT/no-cache"
    settle
    answers
    expect_equal "$answer" "$expected"
    expect_equal "$(stat -c %a "$CACHE")" 700
    expect_equal "$(stat -c %a "$(cache_file)")" 600
    expect_equal "$(find "$CACHE" -type f | wc -l)" 1

    XDG_CACHE_HOME=$TEST_ROOT/xdg vel autocomplete install
    expect_equal "$out" alpha
    expect_equal "$(stat -c %a "$TEST_ROOT/xdg")" 700
    expect_equal "$(find "$TEST_ROOT/xdg/velmora" -name 'fleet-*' -perm 600 | wc -l)" 1
    # A relative XDG_CACHE_HOME is no cache home.
    rm -rf "$CACHE"
    (cd "$TEST_ROOT" && XDG_CACHE_HOME=relative capture "$VELMORA_BIN" autocomplete install)
    expect_equal "$out" alpha
    [ ! -e "$TEST_ROOT/relative" ]
    cache_file >/dev/null
}

@test "each change to the fleet is seen at the very next Tab" {
    touch "$TEST_ROOT/no-cache"
    local sys=$VELMORA_SYSTEM_TEMPLATES svc=$CFG/servers/alpha/shop/service.env
    # What changes | the shell line that makes it. Each runs right after a Tab that kept a
    # new cache, but where the fleet before it was not kept (its server invalid) or is the
    # fleet of a cache kept before.
    local cases=(
        "service.env edited in place, same size|printf 'TEMPLATE=app\n' >'$svc'"
        "service added|mkdir '$CFG/servers/alpha/cart' && printf 'TEMPLATE=web\n' >'$CFG/servers/alpha/cart/service.env'"
        "service removed|rm -r '$CFG/servers/alpha/cart'"
        "script added to a template|touch '$sys/app/logs.sh'"
        "script removed from a template|rm '$sys/app/logs.sh'"
        "template added, shadowing the system one|mkdir -p '$CFG/templates/app' && touch '$CFG/templates/app/frob.sh'"
        "template removed|rm -r '$CFG/templates/app'"
        "server added|write_server '$CFG' beta SSH_HOST=b SSH_USER=op SSH_PORT=22 VELMORA_DIR=/srv"
        "server removed|rm -r '$CFG/servers/beta'"
        "server.env replaced|printf 'SSH_HOST=h\nSSH_USER=op\nSSH_PORT=99999\nVELMORA_DIR=/srv\n' >'$CFG/servers/alpha/server.env.new' && mv '$CFG/servers/alpha/server.env.new' '$CFG/servers/alpha/server.env'"
        "server.env restored|printf 'SSH_HOST=h\nSSH_USER=\$OPERATOR\nSSH_PORT=22\nVELMORA_DIR=/srv\n' >'$CFG/servers/alpha/server.env'"
        "a variable the server.env expands|OPERATOR='not valid'"
        "the variable restored|OPERATOR=op"
        "the service's template gone|rm -r '$sys/app'"
    )
    local case what change kept=""
    for case in "${cases[@]}"; do
        what=${case%%|*}
        change=${case#*|}
        settle
        answers
        expect_equal "$answer" "$expected"
        if [[ $what != "server.env restored" && $what != "the variable restored" &&
            $what != "the service's template gone" ]]; then
            # The answer before the change came from a cache kept for that fleet.
            [ "$(cat "$(cache_file)")" != "$kept" ] || { echo "no new cache before: $what" >&2; return 1; }
        fi
        kept=$(cat "$(cache_file)")
        eval "$change"
        answers
        echo "after: $what" >&2
        expect_equal "$answer" "$expected"
    done
}

@test "the command list is right whether the kept fleet offered every command or fewer" {
    touch "$TEST_ROOT/no-cache"
    local junk=$CFG/servers/alpha/junk
    # What the fleet offers after the change, of the commands its templates hold | the change.
    # The fleet kept before each change offered the other: the kept word points the wrong way
    # until a Tab keeps the new fleet.
    local cases=(
        "every|add_service alpha cart app && add_service alpha junk spare"
        "fewer|rm -r '$junk'"
        "every|add_service alpha junk spare"
        "fewer|printf 'TEMPLATE=web\n' >'$junk/service.env'"
    )
    local case offers before=fewer
    for case in "${cases[@]}"; do
        offers=${case%%|*}
        settle
        answers
        expect_equal "$answer" "$expected"
        grep -qx "5:$before" "$(cache_file)" || { echo "not kept as $before: $case" >&2; return 1; }
        eval "${case#*|}"
        answers
        expect_equal "$answer" "$expected"
        before=$offers
    done
}

@test "an unwritable, corrupt or foreign cache changes no answer" {
    touch "$TEST_ROOT/no-cache"
    settle
    answers
    local file good
    file=$(cache_file)
    good=$(cat "$file")

    # A cache that lies but whose key holds: believed only when it is the user's own file.
    sed -i 's/^5:alpha$/5:omega/' "$file"
    vel autocomplete install
    expect_equal "$out" omega
    chmod 0620 "$file"
    vel autocomplete install
    expect_equal "$out" alpha
    sed -i 's/^5:alpha$/5:omega/' "$file"
    mv "$file" "$TEST_ROOT/lie"
    ln -s "$TEST_ROOT/lie" "$file"
    vel autocomplete install
    expect_equal "$out" alpha
    if [ "$(id -u)" -eq 0 ]; then
        rm "$file"
        cp "$TEST_ROOT/lie" "$file"
        chmod 0600 "$file"
        chown 4242 "$file"
        vel autocomplete install
        expect_equal "$out" alpha
    fi

    # Damaged files: each is passed over and replaced.
    local damage
    # The first count is of the one variable the server.env expands: one that no file could
    # hold must not make the program reserve memory for it.
    local huge=${good/$'\n'1:1$'\n'/$'\n'9:999999999$'\n'}
    [ "$huge" != "$good" ]
    for damage in "" "junk" "${good:0:${#good}/2}" "${good}extra" "$huge"; do
        rm -f "$file"
        printf '%s' "$damage" >"$file"
        chmod 0600 "$file"
        answers
        expect_equal "$answer" "$expected"
    done

    # No cache directory to be had: the same answers, nothing written.
    local place
    for place in "$TEST_ROOT/no-cache" "$TEST_ROOT/no-cache/below" /proc/velmora-cache; do
        XDG_CACHE_HOME=$place vel autocomplete
        expect_equal "$out|$err|$status" "${expected%%;*}"
    done
    [ -f "$TEST_ROOT/no-cache" ]
}

@test "a backup added or removed is offered or gone at the very next Tab" {
    touch "$TEST_ROOT/no-cache"
    local backups=$CFG/backups first=alpha-_-web-_-shop-_-2025-03-07_14-05-09.tgz
    local second=alpha-_-web-_-shop-_-2025-03-08_14-05-09.tgz
    mkdir -p "$backups"
    touch "$backups/$first" "$backups/beta-_-app-_-cart-_-2025-01-01_00-00-00.tgz"
    # Expected | the shell line run before the Tab.
    local cases=(
        "$first|true"
        "$first
$second|touch '$backups/$second'"
        "$second|rm '$backups/$first'"
        "$second|mkdir '$backups/x-_-web-_-shop-_-2025-03-09_00-00-00.tgz'"
        "$second|rmdir '$backups/x-_-web-_-shop-_-2025-03-09_00-00-00.tgz'"
    )
    local case
    for case in "${cases[@]}"; do
        settle
        vel autocomplete restore alpha shop
        ls "$CACHE"/backups-* >/dev/null
        eval "${case#*|}"
        vel autocomplete restore alpha shop
        expect_equal "$out|$err|$status" "${case%%|*}||0"
    done
    # A link among the archives is listed as it always was, and nothing is kept of it.
    rm "$CACHE"/backups-*
    ln -s "$backups/$second" "$backups/alpha-_-web-_-link-_-2025-03-10_00-00-00.tgz"
    settle
    vel autocomplete restore alpha shop
    expect_equal "$out" "alpha-_-web-_-link-_-2025-03-10_00-00-00.tgz
$second"
    [ -z "$(find "$CACHE" -name 'backups-*')" ]
}
