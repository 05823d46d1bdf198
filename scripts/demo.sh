#!/usr/bin/env bash
# Installs what is missing, builds velmora, and runs its main job against a throwaway local
# server: a private sshd on 127.0.0.1 that this script starts and stops itself. Nothing outside
# a temporary directory is touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build" >/dev/null

demo_root=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
export FLEET_ROOT="$demo_root/fleet"
export HOME="$demo_root/home"
export USER=${USER:-$(id -un)}
export VELMORA_SYSTEM_TEMPLATES="$top/templates"
export PATH="$top/build:$PATH"
mkdir -p "$HOME" "$demo_root/config"

# shellcheck source=tests/fleet/fleet.bash
source "$top/tests/fleet/fleet.bash"
cleanup() {
    fleet_stop || true
    rm -rf "$demo_root"
}
trap cleanup EXIT

bold=$'\033[1m' plain=$'\033[0m'
if [ -n "${NO_COLOR:-}" ]; then
    bold='' plain=''
fi
step() { printf '\n%s$ %s%s\n' "$bold" "$*" "$plain"; "$@"; }

fleet_start demo1
step velmora init "$demo_root/config"
step velmora create-server demo1
# What `velmora edit demo1` would be used for: point the server at the throwaway sshd.
cat >"$demo_root/config/servers/demo1/server.env" <<ENV
SSH_HOST=127.0.0.1
SSH_USER=$(id -un)
SSH_PORT=$(fleet_port demo1)

VELMORA_DIR=$(fleet_base demo1)
ENV
step cat "$demo_root/config/servers/demo1/server.env"
step velmora install demo1 velmora-agent
step velmora create-service demo1 example-nginx web
# A free port for the web service, so the demo never collides with a local web server.
web_port=$(_fleet_free_port)
sed -i "s/^HTTP_PORT=.*/HTTP_PORT=$web_port/" "$demo_root/config/servers/demo1/web/service.env"
step velmora install demo1 web
step velmora status demo1 web
step curl -s "http://127.0.0.1:$web_port/"
step velmora list
step velmora server demo1
step velmora logs demo1 web
step velmora backup demo1 web
step ls "$demo_root/config/backups"
step velmora stop demo1 web
step velmora list
printf '\nDemo finished; the throwaway server is being stopped.\n'
