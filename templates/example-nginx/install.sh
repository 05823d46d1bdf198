#!/usr/bin/env bash
# Installs or updates this service: checks nginx and the settings, seeds the site at the
# first install, and (re)starts nginx with the current settings.
set -u
here=$(dirname -- "${BASH_SOURCE[0]}")
# shellcheck source=_common.sh
source "$here/_common.sh"

find_nginx >/dev/null || exit 1
check_settings
mkdir -p "$data_dir" "$log_dir" "$run_dir" || fail "cannot create $data_dir"

# The site is the service's data: seeded once, never overwritten by a later install.
if [ ! -d "$site_dir" ]; then
    seed=$(mktemp -d "$data_dir/.site.XXXXXX") || fail "cannot write in $data_dir"
    if [ -d "$CONFIG_PATH/site" ]; then
        cp -R -- "$CONFIG_PATH/site/." "$seed/" || fail "cannot copy $CONFIG_PATH/site"
    else
        echo "<!DOCTYPE html><title>$SERVICE</title><p>$SERVICE on $SERVER</p>" >"$seed/index.html"
    fi
    chmod 755 "$seed"
    mv -- "$seed" "$site_dir" || fail "cannot create $site_dir"
    echo "Site of $SERVICE created at $site_dir"
fi

write_config
if ! run_nginx "$run_dir/check.log" -t; then
    cat "$run_dir/check.log" >&2
    fail "nginx rejects the configuration of $SERVICE"
fi
# A running nginx may listen on an old port: restart it with the new settings.
if nginx_pid >/dev/null; then
    bash "$here/stop.sh" || exit 1
fi
bash "$here/start.sh"
