#!/usr/bin/env bash
# Measures how long an interrupt takes to end a remote step: SIGINT to `install` while its
# install.sh sleeps on the server, in each connection mode (one master per run, masters kept
# between runs, every connection anew), timing the moment velmora has exited and the moment
# the script on the server is gone, both from the signal.
#
# Usage: bench/interrupt.sh [BUILD_DIR]; BENCH_REPEAT=N runs per figure (default 5, the
# median is shown).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
export VELMORA_BIN="$build/velmora"
[ -x "$VELMORA_BIN" ] || { echo "Error: no velmora binary at $VELMORA_BIN (build first)" >&2; exit 1; }
repeat=${BENCH_REPEAT:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-interrupt.XXXXXX")
export FLEET_ROOT="$work" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export USER=${USER:-$(id -un)}
mkdir -m 700 "$XDG_RUNTIME_DIR"
# shellcheck source=../tests/fleet/fleet.bash disable=SC1091
source "$top/tests/fleet/fleet.bash"
cleanup() {
    end_kept_masters
    fleet_stop
    rm -rf "$work"
}
trap cleanup EXIT

cfg="$HOME/cfg"
mkdir -p "$cfg/templates/nap/example"
cat >"$cfg/templates/nap/install.sh" <<'EOF'
echo "$$" >"${CONFIG_PATH%/config}/install.pid"
sleep 60
EOF
echo 'TEMPLATE=nap' >"$cfg/templates/nap/example/service.env"
: >"$cfg/templates/nap/_default.env"
"$VELMORA_BIN" init "$cfg" >/dev/null
fleet_start b1 >/dev/null
fleet_add_server b1
"$VELMORA_BIN" create-service b1 nap nap >/dev/null
pidfile=$(fleet_base b1)/services/nap/install.pid
conf="$HOME/.config/velmora/velmora.env"
cp "$conf" "$work/velmora.env"

now() { date +%s%N; }

# Prints "EXITED_MS GONE_MS" for one interrupted install.
one_run() {
    local vpid pid sent exited gone
    rm -f "$pidfile"
    python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$VELMORA_BIN" install b1 nap >/dev/null 2>&1 </dev/null &
    vpid=$!
    while [ ! -s "$pidfile" ]; do sleep 0.02; done
    pid=$(cat "$pidfile")
    sent=$(now)
    kill -INT "$vpid"
    wait "$vpid" || true
    exited=$(now)
    while ps -o stat= -p "$pid" | grep -qv "^Z"; do
        sleep 0.01
        if [ $(($(now) - sent)) -gt 20000000000 ]; then break; fi
    done
    gone=$(now)
    echo "$(((exited - sent) / 1000000)) $(((gone - sent) / 1000000))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-28s %12s %14s\n' "mode" "exited (ms)" "remote gone (ms)"
for mode in "one master per run" "masters kept" "every connection anew"; do
    cp "$work/velmora.env" "$conf"
    reuse=1
    case $mode in
    "masters kept") echo 'ssh.persist.seconds=60' >>"$conf" ;;
    "every connection anew") reuse=0 ;;
    esac
    results=()
    for _ in $(seq 1 "$repeat"); do
        results+=("$(VELMORA_SSH_REUSE=$reuse one_run)")
    done
    exited=$(printf '%s\n' "${results[@]}" | cut -d' ' -f1 | median)
    gone=$(printf '%s\n' "${results[@]}" | cut -d' ' -f2 | median)
    printf '%-28s %12s %14s\n' "$mode" "$exited" "$gone"
done
