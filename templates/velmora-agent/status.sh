#!/usr/bin/env bash
# Healthy when this server can run the agent's report: its tools are present and the services
# directory it reports on exists.
set -u
services_dir=${CONFIG_PATH:?CONFIG_PATH is not set}
services_dir=${services_dir%/*}
services_dir=${services_dir%/*}

for tool in env sort; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 1; }
done
[ "${BASH_VERSINFO[0]}" -gt 4 ] || { [ "${BASH_VERSINFO[0]}" -eq 4 ] && [ "${BASH_VERSINFO[1]}" -ge 3 ]; } ||
    { echo "bash 4.3 or later is needed" >&2; exit 1; }
[ -d "$services_dir" ] || { echo "no services directory: $services_dir" >&2; exit 1; }
[ -f "$(dirname -- "${BASH_SOURCE[0]}")/_allservicesstatus.sh" ] ||
    { echo "the agent's report script is missing" >&2; exit 1; }
