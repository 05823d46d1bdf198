#!/usr/bin/env bash
# Measures what reaching a server costs: install of velmora-agent and of example-nginx,
# start, backup and restore of one service, each beside the by-hand floor (one rsync of the
# template plus one `ssh ... bash install.sh`, no reuse; for start one bare `ssh true`; for
# backup one `ssh ... bash backup.sh` plus one scp) and beside the same command with
# VELMORA_SSH_REUSE=0; and install SERVER with 4 services beside install of one. Rounds: the
# test fleet's key exchange (curve25519-sha256) and OpenSSH's default, each on all CPUs and
# under `taskset -c 0,1`.
#
# Usage: bench/transport.sh [BUILD_DIR]; BENCH_REPEAT=N runs per figure (default 5, the
# median is shown).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMORA_BIN="$build/velmora"
[ -x "$VELMORA_BIN" ] || { echo "Error: no velmora binary at $VELMORA_BIN (build first)" >&2; exit 1; }
repeat=${BENCH_REPEAT:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-transport.XXXXXX")
export FLEET_ROOT="$work" HOME="$work/home"
export VELMORA_SYSTEM_TEMPLATES="$top/templates"
export USER=${USER:-$(id -un)}
# shellcheck source=../tests/fleet/fleet.bash disable=SC1091
source "$top/tests/fleet/fleet.bash"
# shellcheck source=bench/timing.bash
source "$top/bench/timing.bash"
cleanup() {
    "$VELMORA_BIN" uninstall b1 site >/dev/null 2>&1 || true
    fleet_stop
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$HOME/cfg"
"$VELMORA_BIN" init "$HOME/cfg" >/dev/null
cfg="$HOME/cfg"
mkdir -p "$cfg/templates/light/example"
for step in install start status; do echo 'true' >"$cfg/templates/light/$step.sh"; done
echo 'TEMPLATE=light' >"$cfg/templates/light/example/service.env"
: >"$cfg/templates/light/_default.env"

fleet_start b1 b2 >/dev/null
fleet_add_server b1
fleet_add_server b2
"$VELMORA_BIN" create-service b1 example-nginx site >/dev/null
sed -i "s/^HTTP_PORT=.*/HTTP_PORT=$(_fleet_free_port)/" "$cfg/servers/b1/site/service.env"
for svc in one two three four; do "$VELMORA_BIN" create-service b2 light "$svc" >/dev/null; done
"$VELMORA_BIN" install b1 >/dev/null 2>&1 || { echo "Error: install b1 failed" >&2; exit 1; }
"$VELMORA_BIN" install b2 >/dev/null 2>&1 || { echo "Error: install b2 failed" >&2; exit 1; }
"$VELMORA_BIN" backup b1 site >/dev/null 2>&1
archive=$(find "$cfg/backups" -name '*.tgz' -printf '%f\n' | head -n 1)
restore_site() {
    printf 'y\n' | "$VELMORA_BIN" restore b1 site "$archive"
}

me=$(id -un)
port=$(fleet_port b1)
base=$(fleet_base b1)/services
target="$me@127.0.0.1"

# The by-hand floor of an install: the template's files in one rsync, then install.sh with
# the service's variables over one more connection.
floor_install() {
    local svc=$1 template=$2
    printf "rsync --delete -zrpc -e 'ssh -p %s' %q %s:%q && ssh -p %s %s %q" \
        "$port" "$top/templates/$template/" "$target" "$base/$svc/template/" "$port" "$target" \
        "cd $base/$svc/template && CONFIG_PATH=$base/$svc/config SERVER=b1 SERVICE=$svc HTTP_PORT=$(sed -n 's/^HTTP_PORT=//p' "$cfg/servers/b1/site/service.env") LISTEN_ADDRESS=127.0.0.1 bash install.sh"
}

floor_backup() {
    printf "ssh -p %s %s %q && scp -P %s %s:%q %q" "$port" "$target" \
        "cd $base/site/template && CONFIG_PATH=$base/site/config SERVER=b1 SERVICE=site bash backup.sh /tmp/velmora-bench-floor.tgz" \
        "$port" "$target" "/tmp/velmora-bench-floor.tgz" "$work/floor.tgz"
}

# A restore by hand: the safety backup, the archive back to the server, restore.sh.
floor_restore() {
    printf "%s && scp -P %s %q %s:%q && ssh -p %s %s %q" "$(floor_backup)" "$port" \
        "$cfg/backups/$archive" "$target" "/tmp/velmora-bench-floor.tgz" "$port" "$target" \
        "cd $base/site/template && CONFIG_PATH=$base/site/config SERVER=b1 SERVICE=site bash restore.sh /tmp/velmora-bench-floor.tgz"
}

v="\"$VELMORA_BIN\""
rows=(
    "install velmora-agent|$v install b1 velmora-agent|$(floor_install velmora-agent velmora-agent)"
    "install example-nginx|$v install b1 site|$(floor_install site example-nginx)"
    "start|$v start b1 site|ssh -p $port $target true"
    "backup|$v backup b1 site|$(floor_backup)"
    "restore|restore_site|$(floor_restore)"
)

run_round() {
    local row name cmd floor t_floor t_reuse t_plain b_one b_four
    printf '\n%s\n' "$1"
    printf '%-24s %10s %10s %10s %10s %12s\n' command "floor (s)" "velmora" "x floor" "REUSE=0" \
        "x REUSE=0"
    for row in "${rows[@]}"; do
        IFS='|' read -r name cmd floor <<<"$row"
        t_floor=$(median_ns eval "$floor")
        t_reuse=$(median_ns eval "$cmd")
        t_plain=$(VELMORA_SSH_REUSE=0 median_ns eval "$cmd")
        printf '%-24s %10s %10s %10s %10s %12s\n' "$name" "$(seconds "$t_floor")" \
            "$(seconds "$t_reuse")" "$(ratio "$t_reuse" "$t_floor")" "$(seconds "$t_plain")" \
            "$(ratio "$t_reuse" "$t_plain")"
    done
    b_one=$(median_ns eval "$v install b2 one")
    b_four=$(median_ns eval "$v install b2")
    printf '%-24s %10s %10s %10s\n' "install SERVER (4 svc)" "$(seconds "$b_one")" \
        "$(seconds "$b_four")" "$(ratio "$b_four" "$b_one")"
    echo "(for install SERVER the floor column is install of one of its services)"
}

echo "velmora's connections beside the by-hand floor and beside VELMORA_SSH_REUSE=0"
echo "(median of $repeat runs; x floor = velmora / floor; $(nproc) CPUs)"
for kex in curve25519 default; do
    if [ "$kex" = default ]; then
        sed -i '/^ *KexAlgorithms/d' "$FLEET_DIR/ssh_config"
    fi
    taskset -p -c "0-$(($(nproc) - 1))" $$ >/dev/null
    run_round "Key exchange $kex, all CPUs:"
    # Every program started from here on inherits the two CPUs.
    taskset -p -c 0,1 $$ >/dev/null
    run_round "Key exchange $kex, taskset -c 0,1:"
done
