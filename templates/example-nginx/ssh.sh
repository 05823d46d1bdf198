#!/usr/bin/env bash
# Opens a shell in this service's directory on the server. velmora runs service scripts
# without a terminal, with its own standard input relayed to them, so without a terminal the
# shell runs the lines that input gives (`velmora ssh SERVER SERVICE <commands.txt`); the
# message says how to get an interactive one.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

cd -- "$service_dir" || fail "no service directory at $service_dir"
echo "Shell in $service_dir (site in data/site, logs in data/logs); type exit to leave." >&2
if [ -t 0 ]; then
    exec bash -i
fi
echo "No terminal here; for an interactive shell run: velmora ssh $SERVER, then: cd '$service_dir'" >&2
exec bash
