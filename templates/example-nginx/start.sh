#!/usr/bin/env bash
# Starts this service's nginx (as the user running the script) with the current settings.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

check_settings
if pid=$(nginx_pid); then
    echo "nginx of $SERVICE is already running (pid $pid) on $(service_url)"
    exit 0
fi
[ -d "$site_dir" ] || fail "no site at $site_dir; run: velmora install $SERVER $SERVICE"
write_config
rm -f "$pid_file"
if ! run_nginx "$run_dir/start.log"; then
    cat "$run_dir/start.log" >&2
    fail "nginx of $SERVICE did not start"
fi
# The master writes its pid file just after it forks into the background.
for _ in $(seq 1 50); do
    if pid=$(nginx_pid); then
        echo "nginx of $SERVICE is running (pid $pid) on $(service_url)"
        exit 0
    fi
    sleep 0.1
done
fail "nginx of $SERVICE did not come up; see $log_dir/error.log"
