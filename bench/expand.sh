#!/usr/bin/env bash
# Times one command whose user configuration holds a value of many "${" without a closing
# "}", at 256 KiB and at 2,560 KiB, beside the same command with a plain value, and prints how
# the cost grows with the value: about 10x for ten times the text when the expansion reads
# the value a bounded number of times, about 100x when it rescans it for every "${".
# Usage: bench/expand.sh [BUILD_DIR]
# BENCH_RUNS sets the timed runs per command (10); BENCH_TIMER=loop times without hyperfine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
velmora=$build/velmora
runs=${BENCH_RUNS:-10}

[ -x "$velmora" ] || { echo "Error: no velmora binary in $build (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELMORA_SYSTEM_TEMPLATES=$work/system-templates
mkdir -p "$VELMORA_SYSTEM_TEMPLATES" "$work/cfg"

# A HOME whose configuration's backup directory is KIB KiB of "${" (0: a plain value).
make_home() {
    local home=$work/home$1 value
    mkdir -p "$home/.config/velmora"
    value=$(head -c $(($1 * 512)) /dev/zero | tr '\0' 'x' | sed 's/x/${/g')
    printf 'local.config.directories="%s"\nlocal.backup.directory="%s/backups%s"\n' \
        "$work/cfg" "$work/cfg" "$value" >"$home/.config/velmora/velmora.env"
    printf '%s' "$home"
}

names=(plain small large)
commands=()
for kib in 0 256 2560; do
    home=$(make_home "$kib")
    commands+=("HOME=$(printf %q "$home") $(printf %q "$velmora") templates")
done
warmup=1
hyperfine_flags=()
# shellcheck source=bench/timing.bash
source "$(dirname "$0")/timing.bash"
medians=$(bench_medians)

echo
echo "$medians" | awk '
    { t[$1] = $2 }
    END {
        printf "median templates, plain value        %9.2f ms\n", t["plain"] * 1e3
        printf "median templates, 256 KiB of ${      %9.2f ms\n", t["small"] * 1e3
        printf "median templates, 2,560 KiB of ${    %9.2f ms\n", t["large"] * 1e3
        printf "growth 256 -> 2,560 KiB, above plain %9.1fx  (linear ~10x, quadratic ~100x)\n",
            (t["large"] - t["plain"]) / (t["small"] - t["plain"])
    }'
