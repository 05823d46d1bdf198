#!/usr/bin/env bash
# Stops this service's nginx: the master named in its pid file, and its workers.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

# True while process $1 runs. A stopped master stays a zombie (it still answers kill -0)
# until its parent reaps it, but it has already closed its port and pid file.
running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}

# True once process $1 is gone or a zombie, waiting at most $2 tenths of a second.
gone_within() {
    local _
    for _ in $(seq 1 "$2"); do
        running "$1" || return 0
        sleep 0.1
    done
    ! running "$1"
}

if ! pid=$(nginx_pid); then
    rm -f "$pid_file"
    echo "nginx of $SERVICE is not running"
    exit 0
fi
workers=$(ps -o pid= --ppid "$pid" 2>/dev/null | tr -d ' ')
# A fast shutdown: the master stops its workers and closes the listening socket.
kill -TERM "$pid" 2>/dev/null
if ! gone_within "$pid" 100; then
    echo "Warning: nginx (pid $pid) ignored the stop request; killing it" >&2
    for worker in $workers; do kill -KILL "$worker" 2>/dev/null; done
    kill -KILL "$pid" 2>/dev/null
    gone_within "$pid" 50 || fail "nginx (pid $pid) is still running"
fi
rm -f "$pid_file"
echo "nginx of $SERVICE stopped"
