#!/usr/bin/env bash
# The agent is plain bash run over ssh: installing it only checks that the server can run it.
set -u
if bash "$(dirname -- "${BASH_SOURCE[0]}")/status.sh"; then
    echo "velmora-agent is ready on ${SERVER:-this server}: it reports on ${CONFIG_PATH%/*/*}"
else
    echo "velmora-agent cannot run on ${SERVER:-this server} (see above)" >&2
    exit 1
fi
