#!/usr/bin/env bash
# Times completion answers on a fleet of 100 servers with 5 services each, spread over two
# config directories, against `true` (the cost of starting a process) side by side in one run,
# and prints the medians and what each answer costs above that floor. For scale it also times
# `cat` of every server.env and service.env, and the command list on the same fleet beside an
# unused template, where the scan can never stop early; and a whole Tab press in bash.
# Usage: bench/completion.sh [BUILD_DIR]
# BENCH_RUNS sets the timed runs per command (100); BENCH_TIMER=loop times without hyperfine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
runs=${BENCH_RUNS:-100}
servers=100
services_per_server=5

die() {
    echo "Error: $*" >&2
    exit 1
}

[ -x "$velmora" ] || die "no velmora binary in $build (build it first)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
export VELMORA_SYSTEM_TEMPLATES=$work/system-templates
mkdir -p "$HOME" "$VELMORA_SYSTEM_TEMPLATES"

# Five templates with the usual scripts, in the first config directory.
make_templates() {
    local root=$1 t script
    for ((t = 0; t < services_per_server; t++)); do
        mkdir -p "$root/tmpl$t/example"
        printf 'TEMPLATE=tmpl%d\n' "$t" > "$root/tmpl$t/example/service.env"
        printf 'PORT=%d\n' $((8000 + t)) > "$root/tmpl$t/_default.env"
        for script in install uninstall status start stop backup restore logs "task$t"; do
            printf '#!/bin/bash\n' > "$root/tmpl$t/$script.sh"
        done
    done
}

# Servers s0..s99, the first half in the first config directory; each with one service of
# every template.
make_fleet() {
    local s t dir
    for ((s = 0; s < servers; s++)); do
        dir=$work/cfg$((s * 2 / servers + 1))/servers/s$s
        mkdir -p "$dir"
        # shellcheck disable=SC2016 # the user is a reference the server.env expands
        printf '%s\n' "SSH_HOST=10.0.$((s / 250)).$((s % 250 + 1))" 'SSH_USER=$USER' \
            SSH_PORT=22 "VELMORA_DIR=/home/op/.velmora" > "$dir/server.env"
        for ((t = 0; t < services_per_server; t++)); do
            mkdir -p "$dir/svc$t"
            printf 'TEMPLATE=tmpl%d\nNAME=svc%d\n' "$t" "$t" > "$dir/svc$t/service.env"
        done
    done
}

mkdir -p "$work/cfg1" "$work/cfg2"
"$velmora" init "$work/cfg1" > /dev/null
"$velmora" init "$work/cfg2" > /dev/null
make_templates "$work/cfg1/templates"
make_fleet

# The answers must be right before their speed means anything.
count() { "$velmora" "$@" 2> /dev/null | wc -l; }
[ "$(count autocomplete install)" -eq "$servers" ] || die "autocomplete install: wrong server count"
[ "$(count autocomplete install s42)" -eq "$services_per_server" ] ||
    die "autocomplete install s42: wrong service count"
"$velmora" autocomplete 2> /dev/null | grep -qx task4 || die "autocomplete: template command missing"
echo "Fleet: $servers servers x $services_per_server services over 2 config directories"

q_velmora=$(printf %q "$velmora")
# Reading every server.env and service.env once, in one process: the file reads a full scan
# of the fleet cannot avoid.
env_files=$(printf '%q ' "$work"/cfg*/servers/*/server.env "$work"/cfg*/servers/*/*/service.env)
# A system template that no service uses, with a command of its own: the command list can then
# never stop early and must read the whole fleet (its floor is `env true`).
spare=$work/system-templates-spare
mkdir -p "$spare/spare/example"
printf '#!/bin/bash\n' > "$spare/spare/frob.sh"
q_env="$(printf %q "$(type -P env)") VELMORA_SYSTEM_TEMPLATES=$(printf %q "$spare")"
[ "$(eval "$q_env $q_velmora autocomplete" 2> /dev/null)" = "$("$velmora" autocomplete 2> /dev/null)" ] ||
    die "autocomplete: an unused template changed the answer"

# A whole Tab press in bash: the completion function on "velmora install s42 ", against the
# same bash asking velmora for the same answer directly.
cat > "$work/tab.bash" <<EOF
PATH=$(printf %q "$build"):\$PATH
source $(printf %q "$here/../completion/velmora.bash")
COMP_LINE='velmora install s42 ' COMP_POINT=20 COMP_WORDS=(velmora install s42 '') COMP_CWORD=3
_velmora
[ "\${#COMPREPLY[@]}" -eq $services_per_server ] || exit 1
EOF
printf '%s autocomplete install s42 >/dev/null\n' "$q_velmora" > "$work/direct.bash"
bash "$work/tab.bash" 2> /dev/null || die "the bash completion function gave a wrong answer"
q_bash=$(printf %q "$(type -P bash)")

names=(true cat-env commands servers services env-true full-scan bash-direct bash-tab)
commands=(
    "$(printf %q "$(type -P true)")"
    "$(printf %q "$(type -P cat)") $env_files"
    "$q_velmora autocomplete"
    "$q_velmora autocomplete install"
    "$q_velmora autocomplete install s42"
    "$q_env $(printf %q "$(type -P true)")"
    "$q_env $q_velmora autocomplete"
    "$q_bash --norc $(printf %q "$work/direct.bash")"
    "$q_bash --norc $(printf %q "$work/tab.bash")"
)

warmup=5
# No intermediate shell: the floor is then exactly the cost of starting a process.
hyperfine_flags=(-N)
# shellcheck source=bench/timing.bash
source "$(dirname "$0")/timing.bash"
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
    }'
