#!/usr/bin/env bash
# Opens a shell in this service's directory on the server.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

cd -- "$service_dir" || fail "no service directory at $service_dir"
echo "Shell in $service_dir (site in data/site, logs in data/logs); type exit to leave." >&2
if [ -t 0 ]; then
    exec bash -i
fi
exec bash
