#!/usr/bin/env bash
# Stops this service's nginx: the master named in its pid file, and its workers.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

# True once process $1 is gone, waiting at most $2 tenths of a second.
gone_within() {
    local _
    for _ in $(seq 1 "$2"); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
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
