#!/usr/bin/env bash
# Measures what round trips cost each command: one server behind the test fleet's delayed
# link (network namespaces, a vde hub and wirefilter) with a 50 ms round trip, four services
# of a template whose scripts only print, and each command beside its by-hand floor: the same
# work in the fewest plain ssh, rsync and scp runs, through one control master wherever it
# takes more than one (velmora keeps one per run too):
#   install s1 svc     one rsync of the service's template and config, one ssh that runs
#                      install.sh and then status.sh (the health line)
#   start s1 svc       one ssh that runs start.sh
#   start s1 svc, floor's line on standard input
#                      the same with its line read by `bash -s` from ssh's standard input, as
#                      for the backup below
#   backup s1 svc      one ssh that runs backup.sh into the backups directory, one scp home
#   backup s1 svc, floor's line on standard input
#                      the same floor with its line read by `bash -s` from ssh's standard
#                      input, where velmora carries its lines so that no variable of a
#                      service shows in a process list: sshd takes input only once the
#                      command has started, which costs each line one round trip more
#   restore s1 svc     the safety backup as above, one scp of the archive back, one ssh that
#                      runs restore.sh and then status.sh
#   install s1         one rsync of all four services, one ssh that runs each service's
#                      install.sh and status.sh in turn; also the floor of the run below
#   install s2         the same for the ten services of a second server
#   VELMORA_SSH_REUSE=0 install s1
# Round trips are counted from the time the link adds: every command also runs with the link
# at 0 ms, and (median at 50 ms - median at 0 ms) / (TCP connect at 50 ms - at 0 ms) is the
# number of round trips it waited for one after another. What it spends on CPU cancels out.
# The logins and sessions of one velmora run come from the server's sshd log.
#
# Usage: bench/network.sh [BUILD_DIR]; BENCH_REPEAT=N runs per figure (default 5, the median
# is shown); BENCH_RTT=MS another round trip. Needs root (network namespaces): without, it
# says why and measures nothing.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMORA_BIN="$build/velmora"
[ -x "$VELMORA_BIN" ] || { echo "Error: no velmora binary at $VELMORA_BIN (build first)" >&2; exit 1; }
repeat=${BENCH_REPEAT:-5}
rtt=${BENCH_RTT:-50}

# shellcheck source=../tests/fleet/fleet.bash disable=SC1091
source "$top/tests/fleet/fleet.bash"
# shellcheck source=bench/timing.bash
source "$top/bench/timing.bash"
if ! reason=$(fleet_link_supported); then
    echo "skipped: $reason"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-network.XXXXXX")
export FLEET_ROOT="$work" HOME="$work/home"
export VELMORA_SYSTEM_TEMPLATES="$work/no-system-templates"
export USER=${USER:-$(id -un)}
unset VELMORA_SSH_REUSE
cleanup() {
    fleet_stop
    rm -rf "$work"
}
trap cleanup EXIT

cfg="$HOME/cfg"
mkdir -p "$cfg" "$VELMORA_SYSTEM_TEMPLATES"
"$VELMORA_BIN" init "$cfg" >/dev/null
services=(svc two three four)
services_s2=(s01 s02 s03 s04 s05 s06 s07 s08 s09 s10)

# The template: each script prints its step; backup.sh writes a real archive.
write_template() {
    local t="$cfg/templates/svc" step
    mkdir -p "$t/example"
    for step in install start status backup restore; do
        # shellcheck disable=SC2016 # the script's own text
        printf '#!/bin/bash\necho "%s $SERVICE"\n' "$step" >"$t/$step.sh"
    done
    # shellcheck disable=SC2016
    echo 'tar -czf "$1" -C "$CONFIG_PATH" .' >>"$t/backup.sh"
    echo 'TEMPLATE=svc' >"$t/example/service.env"
    : >"$t/_default.env"
}

write_template
fleet_start_delayed 0 s1 s2 >/dev/null
target="$(id -un)@$(_fleet_host)"
master="$work/master.sock"

# Adds SERVER with the services named after it, installed, and links what rsync sends for
# its floors: each service as its template/ and config/, linked from where velmora takes them
# (-k follows the links).
add_server() {
    local server=$1 svc
    shift
    fleet_add_server "$server" >/dev/null 2>&1
    for svc in "$@"; do
        "$VELMORA_BIN" create-service "$server" svc "$svc" >/dev/null
        mkdir -p "$work/stage-$server/$svc"
        ln -s "$cfg/templates/svc" "$work/stage-$server/$svc/template"
        ln -s "$cfg/servers/$server/$svc" "$work/stage-$server/$svc/config"
    done
    "$VELMORA_BIN" install "$server" >/dev/null 2>&1 ||
        { echo "Error: install $server failed" >&2; exit 1; }
}
add_server s1 "${services[@]}"
add_server s2 "${services_s2[@]}"

# Makes SERVER the one the floors below address.
use_server() {
    server=$1
    port=$(fleet_port "$1")
    base=$(fleet_base "$1")
    stage="$work/stage-$1"
}
use_server s1

# Prints the shell line that runs STEP.sh of service SVC on the server, with ARGS after it.
step_line() {
    local svc=$1 step=$2 extra=${3:-}
    printf 'cd %q && CONFIG_PATH=%q SERVER=%q SERVICE=%q bash %s.sh %s' \
        "$base/services/$svc/template" "$base/services/$svc/config" "$server" "$svc" "$step" \
        "$extra"
}

# Prints the floor's command line: the master opened, LINES run in turn, the master closed.
through_master() {
    printf 'ssh -p %s -o ControlMaster=yes -o ControlPath=%q -fN %s' "$port" "$master" "$target"
    printf ' && %s' "$@"
    printf ' && ssh -o ControlPath=%q -O exit %s 2>/dev/null' "$master" "$target"
}

mux_ssh() {
    printf 'ssh -p %s -o ControlPath=%q %s %q' "$port" "$master" "$target" "$1"
}

# The same with LINE on ssh's standard input, read by bash on the server.
mux_ssh_input() {
    printf 'ssh -p %s -o ControlPath=%q %s bash -s <<<%q' "$port" "$master" "$target" "$1"
}

mux_rsync() {
    printf "rsync --delete -zrpck --mkpath -e 'ssh -p %s -o ControlPath=%s' %q %s:%q" \
        "$port" "$master" "$1" "$target" "$2"
}

floor_install_one() {
    through_master "$(mux_rsync "$stage/svc/" "$base/services/svc/")" \
        "$(mux_ssh "$(step_line svc install) && $(step_line svc status)")"
}

floor_install_all() {
    local svc line=""
    for svc in "$@"; do
        line+="$(step_line "$svc" install) && $(step_line "$svc" status) && "
    done
    through_master "$(mux_rsync "$stage/" "$base/services/")" "$(mux_ssh "${line}true")"
}

# The safety backup's floor, and the backup's: one ssh that runs backup.sh, one scp home.
backup_steps() {
    local rdir="$base/backups" file=$1 run=${2:-mux_ssh}
    "$run" "mkdir -p $rdir && $(step_line svc backup "$rdir/$file")"
    printf ' && scp -P %s -o ControlPath=%q %s:%q %q' "$port" "$master" "$target" \
        "$rdir/$file" "$work/$file"
}

floor_backup() {
    through_master "$(backup_steps floor.tgz "$@")"
}

floor_restore() {
    local rdir="$base/backups"
    through_master "$(backup_steps safety.tgz)" \
        "$(printf 'scp -P %s -o ControlPath=%q %q %s:%q' "$port" "$master" "$work/floor.tgz" \
            "$target" "$rdir/floor.tgz")" \
        "$(mux_ssh "$(step_line svc restore "$rdir/floor.tgz") && $(step_line svc status)")"
}

# Waits until the clock starts a new second: a backup named in the second of the one before
# it would wait for the next one itself.
next_second() {
    local now
    now=$(date +%s)
    while [ "$(date +%s)" = "$now" ]; do sleep 0.02; done
}

# name|velmora|floor|what runs untimed before each run of velmora|the server whose sshd log
# counts the run
v="\"$VELMORA_BIN\""
# Restores the first backup of svc there is (the backup row makes one), answering yes.
restore_first() {
    local name
    name=$(cd "$cfg/backups" && find . -name 's1-_-svc-_-svc-_-*' -printf '%f\n' | sort | head -n 1)
    printf 'y\n' | "$VELMORA_BIN" restore s1 svc "$name"
}
rows=(
    "install s1 svc|$v install s1 svc|$(floor_install_one)||s1"
    "start s1 svc|$v start s1 svc|ssh -p $port $target $(printf '%q' "$(step_line svc start)")||s1"
    "  floor's line on stdin|$v start s1 svc|ssh -p $port $target bash -s <<<$(printf '%q' "$(step_line svc start)")||s1"
    "backup s1 svc|$v backup s1 svc|$(floor_backup)|next_second|s1"
    "  floor's line on stdin|$v backup s1 svc|$(floor_backup mux_ssh_input)|next_second|s1"
    "restore s1 svc|restore_first|$(floor_restore)|next_second|s1"
    "install s1 (4 services)|$v install s1|$(floor_install_all "${services[@]}")||s1"
    "install s2 (10 services)|$v install s2|$(use_server s2 && floor_install_all "${services_s2[@]}")||s2"
    "VELMORA_SSH_REUSE=0 install s1|VELMORA_SSH_REUSE=0 $v install s1|$(floor_install_all "${services[@]}")||s1"
)

# Runs every floor and command once, records the logins and sessions of each velmora run
# under SESSIONS[row] from the server's sshd log, and fails on the first run that fails, with
# what it said.
declare -A SESSIONS
check_rows() {
    local i name cmd floor before srv out l s line
    for i in "${!rows[@]}"; do
        IFS='|' read -r name cmd floor before srv <<<"${rows[$i]}"
        eval "$before"
        l=$(fleet_logins "$srv")
        s=$(fleet_sessions "$srv")
        for line in "$cmd" "$floor"; do
            out=$(eval "$line" 2>&1 </dev/null) ||
                { printf 'Error: %s failed:\n%s\n%s\n' "$name" "$line" "$out" >&2; exit 1; }
            if [ "$line" = "$cmd" ]; then
                SESSIONS[$i]="$(($(fleet_logins "$srv") - l))/$(($(fleet_sessions "$srv") - s))"
            fi
        done
    done
}

# Sets the link's round trip to MS and records, for each row, the medians of the floor and of
# velmora under T[row,floor|velmora,MS], and the connect time under RTT[MS].
declare -A T RTT
measure_at() {
    local ms=$1 i name cmd floor before
    fleet_link_set_rtt "$ms"
    RTT[$ms]=$(fleet_link_rtt_ms s1)
    for i in "${!rows[@]}"; do
        IFS='|' read -r name cmd floor before _ <<<"${rows[$i]}"
        T[$i,floor,$ms]=$(median_ns eval "$floor")
        T[$i,velmora,$ms]=$(before_each=$before median_ns eval "$cmd")
    done
}

# Prints the round trips that NS_SLOW - NS_FAST nanoseconds make on the link.
round_trips() {
    awk -v a="$1" -v b="$2" -v r="${RTT[$rtt]}" -v r0="${RTT[0]}" \
        'BEGIN { printf "%.0f", (a - b) / 1e6 / (r - r0) }'
}

check_rows
measure_at 0
measure_at "$rtt"

echo "velmora behind a link with a ${rtt} ms round trip beside the by-hand floor"
echo "(median of $repeat runs; TCP connect ${RTT[$rtt]} ms, ${RTT[0]} ms with the link at 0;"
echo " round trips = (time at $rtt ms - time at 0) / (connect at $rtt ms - at 0);"
echo " logins/sessions of one velmora run from the server's sshd log; $(nproc) CPUs)"
printf '%-32s %9s %11s %8s %14s %16s\n' command "floor (s)" "velmora (s)" "x floor" \
    "round trips" "logins/sessions"
for i in "${!rows[@]}"; do
    IFS='|' read -r name cmd floor before _ <<<"${rows[$i]}"
    f=${T[$i,floor,$rtt]}
    t=${T[$i,velmora,$rtt]}
    printf '%-32s %9s %11s %8s %14s %16s\n' "$name" "$(seconds "$f")" "$(seconds "$t")" \
        "$(ratio "$t" "$f")" \
        "$(round_trips "$f" "${T[$i,floor,0]}") / $(round_trips "$t" "${T[$i,velmora,0]}")" \
        "${SESSIONS[$i]}"
done
