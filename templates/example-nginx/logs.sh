#!/usr/bin/env bash
# Shows the last lines of this service's access and error logs.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

lines=${LOG_LINES:-50}
[[ $lines =~ ^[0-9]{1,6}$ ]] || lines=50
for log in access.log error.log; do
    echo "==> $log_dir/$log <=="
    if [ -f "$log_dir/$log" ]; then
        tail -n "$lines" -- "$log_dir/$log"
    else
        echo "(no $log yet)"
    fi
done
