#!/usr/bin/env bash
# Healthy (exit 0) when this service's nginx is running and answers HTTP on its port.
set -u
# shellcheck source=_common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/_common.sh"

# True when something answers HTTP at address $1, port $2.
http_answers() {
    if command -v curl >/dev/null 2>&1; then
        local code
        code=$(curl --noproxy '*' -s -o /dev/null --max-time 5 -w '%{http_code}' \
            "http://$1:$2/") || return 1
        [ "$code" != "000" ]
    else
        # shellcheck disable=SC2016 # the inner shell expands its own arguments
        timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2" && printf "HEAD / HTTP/1.0\r\n\r\n" >&3 &&
            read -r line <&3 && [[ $line == HTTP/* ]]' http_answers "${1//[\[\]]/}" "$2"
    fi
}

check_settings
if ! pid=$(nginx_pid); then
    echo "nginx of $SERVICE is not running"
    exit 1
fi
if ! http_answers "$LISTEN_ADDRESS" "$((10#$HTTP_PORT))"; then
    echo "nginx of $SERVICE (pid $pid) does not answer on $(service_url)"
    exit 1
fi
echo "nginx of $SERVICE (pid $pid) answers on $(service_url)"
