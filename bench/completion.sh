#!/usr/bin/env bash
# Times completion answers on two fleets, each spread over two config directories.
# 100 servers x 5 services: each answer against `true` (the cost of starting a process) side by
# side in one run, what each costs above that floor; for scale `cat` of every server.env and
# service.env, the command list beside an unused template (where the scan can never stop
# early), a whole Tab press in bash, and the answers without a cache (its directory
# unwritable: the ordinary scans).
# 1,000 servers x 10 services: a whole Tab press through a real bash at each position (the
# command word with an unused template, a server, a service, a backup file), against the same
# bash doing nothing, with the completion cache of a previous Tab and without one.
# Usage: bench/completion.sh [BUILD_DIR]
# BENCH_RUNS sets the timed runs per command (100); BENCH_TIMER=loop times without hyperfine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
runs=${BENCH_RUNS:-100}

die() {
    echo "Error: $*" >&2
    exit 1
}

[ -x "$velmora" ] || die "no velmora binary in $build (build it first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q_velmora=$(printf %q "$velmora")
q_bash=$(printf %q "$(type -P bash)")
q_true=$(printf %q "$(type -P true)")
q_env=$(printf %q "$(type -P env)")
warmup=5
# No intermediate shell: the floor is then exactly the cost of starting a process.
hyperfine_flags=(-N)
# shellcheck source=bench/timing.bash
source "$here/timing.bash"

# One template per service of a server, with the usual scripts, in ROOT.
make_templates() {
    local root=$1 per_server=$2 t script
    for ((t = 0; t < per_server; t++)); do
        mkdir -p "$root/tmpl$t/example"
        printf 'TEMPLATE=tmpl%d\n' "$t" > "$root/tmpl$t/example/service.env"
        printf 'PORT=%d\n' $((8000 + t)) > "$root/tmpl$t/_default.env"
        for script in install uninstall status start stop backup restore logs "task$t"; do
            printf '#!/bin/bash\n' > "$root/tmpl$t/$script.sh"
        done
    done
}

# Servers s0..s(N-1) under BASE, the first half in the first config directory; each with one
# service of every template.
make_fleet() {
    local base=$1 servers=$2 per_server=$3 s t dir
    for ((s = 0; s < servers; s++)); do
        dir=$base/cfg$((s * 2 / servers + 1))/servers/s$s
        mkdir -p "$dir"
        # shellcheck disable=SC2016 # the user is a reference the server.env expands
        printf '%s\n' "SSH_HOST=10.0.$((s / 250)).$((s % 250 + 1))" 'SSH_USER=$USER' \
            SSH_PORT=22 "VELMORA_DIR=/home/op/.velmora" > "$dir/server.env"
        for ((t = 0; t < per_server; t++)); do
            mkdir -p "$dir/svc$t"
            printf 'TEMPLATE=tmpl%d\nNAME=svc%d\n' "$t" "$t" > "$dir/svc$t/service.env"
        done
    done
}

# Makes the fleet of SERVERS x PER_SERVER under BASE with its own HOME, system templates and
# cache, and exports them; checks the answers before their speed means anything.
setup_fleet() {
    local base=$1 servers=$2 per_server=$3
    export HOME=$base/home XDG_CACHE_HOME=$base/cache
    export VELMORA_SYSTEM_TEMPLATES=$base/system-templates
    mkdir -p "$HOME" "$VELMORA_SYSTEM_TEMPLATES" "$base/cfg1" "$base/cfg2"
    "$velmora" init "$base/cfg1" > /dev/null
    "$velmora" init "$base/cfg2" > /dev/null
    make_templates "$base/cfg1/templates" "$per_server"
    make_fleet "$base" "$servers" "$per_server"
    count() { "$velmora" "$@" 2> /dev/null | wc -l; }
    [ "$(count autocomplete install)" -eq "$servers" ] || die "autocomplete install: wrong server count"
    [ "$(count autocomplete install s42)" -eq "$per_server" ] ||
        die "autocomplete install s42: wrong service count"
    "$velmora" autocomplete 2> /dev/null | grep -qx "task$((per_server - 1))" ||
        die "autocomplete: template command missing"
    # A system template that no service uses, with a command of its own: the command list can
    # then never stop early and must read the whole fleet.
    spare=$base/system-templates-spare
    mkdir -p "$spare/spare/example"
    printf '#!/bin/bash\n' > "$spare/spare/frob.sh"
    spare_env="$q_env VELMORA_SYSTEM_TEMPLATES=$(printf %q "$spare")"
    [ "$(eval "$spare_env $q_velmora autocomplete" 2> /dev/null)" = "$("$velmora" autocomplete 2> /dev/null)" ] ||
        die "autocomplete: an unused template changed the answer"
    echo "Fleet: $servers servers x $per_server services over 2 config directories"
}

# Writes a bash script to FILE that runs the completion function on LINE (its words WORDS...)
# and checks that it offers COUNT candidates.
write_tab_script() {
    local file=$1 line=$2 count=$3
    shift 3
    # shellcheck disable=SC2016 # the lines are the script's, expanded when it runs
    {
        printf 'PATH=%q:$PATH\n' "$build"
        printf 'source %q\n' "$here/../completion/velmora.bash"
        printf 'COMP_LINE=%q COMP_POINT=%d COMP_WORDS=(' "$line" "${#line}"
        printf '%q ' "$@" ''
        printf ') COMP_CWORD=%d\n' $(($# ))
        printf '_velmora\n'
        printf '[ "${#COMPREPLY[@]}" -eq %d ] || exit 1\n' "$count"
    } > "$file"
    bash --norc "$file" 2> /dev/null || die "the bash completion function gave a wrong answer on '$line'"
}

small_fleet() {
    local base=$work/small servers=100 per_server=5
    setup_fleet "$base" "$servers" "$per_server"
    # Reading every server.env and service.env once, in one process: the file reads a full scan
    # of the fleet cannot avoid.
    local env_files
    env_files=$(printf '%q ' "$base"/cfg*/servers/*/server.env "$base"/cfg*/servers/*/*/service.env)
    # A whole Tab press in bash: the completion function on "velmora install s42 ", against the
    # same bash asking velmora for the same answer directly.
    write_tab_script "$base/tab.bash" 'velmora install s42 ' "$per_server" velmora install s42
    # The cache keeps no scan of files changed within the last second.
    sleep 1.1
    printf '%s autocomplete install s42 >/dev/null\n' "$q_velmora" > "$base/direct.bash"

    # The answers without a cache (its directory unwritable) are the ordinary scans.
    local no_cache="$q_env XDG_CACHE_HOME=/proc/velmora-bench-no-cache"
    names=(true cat-env commands servers services env-true full-scan bash-direct bash-tab
        commands-uncached servers-uncached full-scan-uncached)
    commands=(
        "$q_true"
        "$(printf %q "$(type -P cat)") $env_files"
        "$q_velmora autocomplete"
        "$q_velmora autocomplete install"
        "$q_velmora autocomplete install s42"
        "$spare_env $q_true"
        "$spare_env $q_velmora autocomplete"
        "$q_bash --norc $(printf %q "$base/direct.bash")"
        "$q_bash --norc $(printf %q "$base/tab.bash")"
        "$no_cache $q_velmora autocomplete"
        "$no_cache $q_velmora autocomplete install"
        "$spare_env XDG_CACHE_HOME=/proc/velmora-bench-no-cache $q_velmora autocomplete"
    )
    local medians
    medians=$(bench_medians)
    echo
    echo "$medians" | awk -v files="$(wc -w <<< "$env_files")" '
        { t[$1] = $2 }
        function row(label, name, floor) {
            printf "median %-42s %7.2f ms  (+%.2f ms over %s)\n", label, t[name] * 1e3,
                (t[name] - t[floor]) * 1e3, floor
        }
        END {
            printf "median %-42s %7.2f ms\n", "true (the floor)", t["true"] * 1e3
            row("cat of all " files " env files", "cat-env", "true")
            row("autocomplete", "commands", "true")
            row("autocomplete install", "servers", "true")
            row("autocomplete install s42", "services", "true")
            row("autocomplete, unused template (full scan)", "full-scan", "env-true")
            row("bash Tab press on install s42", "bash-tab", "bash-direct")
            row("autocomplete, no cache", "commands-uncached", "env-true")
            row("autocomplete install, no cache", "servers-uncached", "env-true")
            row("full scan, no cache", "full-scan-uncached", "env-true")
        }'
}

large_fleet() {
    local base=$work/large servers=1000 per_server=10 s
    setup_fleet "$base" "$servers" "$per_server"
    # Three backups of every service, all in the first config directory's backups.
    local -a archives=()
    local t day
    for ((s = 0; s < servers; s++)); do
        for ((t = 0; t < per_server; t++)); do
            for day in 1 2 3; do
                archives+=("s$s-_-tmpl$t-_-svc$t-_-2025-03-0${day}_10-00-00.tgz")
            done
        done
    done
    mkdir -p "$base/cfg1/backups"
    (cd "$base/cfg1/backups" && printf '%s\0' "${archives[@]}" | xargs -0 touch)
    # The command word with the unused template (the whole fleet is read), a server, a
    # service of s42, a backup of its svc3 (every backup of tmpl3 matches, as restore lists them).
    local commands_count
    commands_count=$(eval "$spare_env $q_velmora autocomplete" 2> /dev/null | wc -l)
    write_tab_script "$base/tab-command.bash" 'velmora ' "$commands_count" velmora
    write_tab_script "$base/tab-server.bash" 'velmora install ' "$servers" velmora install
    write_tab_script "$base/tab-service.bash" 'velmora install s42 ' "$per_server" velmora install s42
    write_tab_script "$base/tab-backup.bash" 'velmora restore s42 svc3 ' $((servers * 3)) \
        velmora restore s42 svc3
    sleep 1.1
    printf 'true\n' > "$base/nothing.bash"
    local -a kinds=(command server service backup)
    names=(bash)
    commands=("$spare_env $q_bash --norc $(printf %q "$base/nothing.bash")")
    local kind no_cache
    # An unwritable cache directory: every Tab scans as if no Tab came before it.
    no_cache="$spare_env XDG_CACHE_HOME=/proc/velmora-bench-no-cache"
    for kind in "${kinds[@]}"; do
        names+=("$kind" "$kind-uncached")
        commands+=("$spare_env $q_bash --norc $(printf %q "$base/tab-$kind.bash")"
            "$no_cache $q_bash --norc $(printf %q "$base/tab-$kind.bash")")
    done
    local medians
    medians=$(bench_medians)
    echo
    echo "$medians" | awk '
        { t[$1] = $2 }
        function row(label, name) {
            printf "median %-42s %7.2f ms  (+%.2f ms over bash; no cache %.2f ms)\n", label,
                t[name] * 1e3, (t[name] - t["bash"]) * 1e3, t[name "-uncached"] * 1e3
        }
        END {
            printf "median %-42s %7.2f ms\n", "bash doing nothing (the floor)", t["bash"] * 1e3
            row("Tab on velmora (full scan)", "command")
            row("Tab on velmora install", "server")
            row("Tab on velmora install s42", "service")
            row("Tab on velmora restore s42 svc3", "backup")
        }'
}

small_fleet
echo
large_fleet
