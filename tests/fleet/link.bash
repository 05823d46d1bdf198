# Test servers behind a slow link: the fleet's sshd processes run in a network namespace of
# their own, and every ssh, scp and rsync of the wrappers runs in a second one, the client's.
# The two are joined by nothing but a tap device in each, plugged into a vde hub and a
# wirefilter that holds every frame for half the chosen round trip in each direction. The
# caller's own namespace is never touched; both ends use loopback-range addresses that exist
# only inside the two namespaces, so no packet can leave the machine.
#
# Sourced by fleet.bash; call, instead of fleet_start:
#   fleet_link_supported             true when a link can be made here; else prints why not
#   fleet_start_delayed RTT NAME...  start servers NAME behind a link adding RTT milliseconds
#                                    to every round trip (the first call makes the link, which
#                                    then holds every server of the fleet; a later call sets
#                                    the link's RTT anew)
#   fleet_link_set_rtt RTT           change the round trip the link adds
#   fleet_link_rtt_ms NAME           print the median time of a TCP connect to NAME's sshd (ms)
#   fleet_in_client CMD...           run CMD in the client's namespace (where ssh runs)
#   fleet_in_servers CMD...          run CMD in the servers' namespace
# fleet_stop stops the link's processes, by their PIDs, and removes both namespaces. Servers
# that do not answer (fleet_add_silent_server) and fleet_listen_ipv6 serve plain fleets only.
# Needs root, iproute2, nsenter, /dev/net/tun, vde_switch and wirefilter.

_FLEET_CLIENT_ADDR=127.0.2.1
_FLEET_SERVER_ADDR=127.0.2.2
_FLEET_CLIENT_MAC=02:76:6c:00:00:01
_FLEET_SERVER_MAC=02:76:6c:00:00:02

_fleet_link_dir() {
    printf '%s/link' "$FLEET_DIR"
}

_fleet_has_link() {
    [ -n "${FLEET_DIR:-}" ] && [ -f "$(_fleet_link_dir)/servers.netns" ]
}

# Prints the address the fleet's servers listen on.
_fleet_host() {
    if _fleet_has_link; then
        printf '%s' "$_FLEET_SERVER_ADDR"
    else
        printf '127.0.0.1'
    fi
}

_fleet_netns_path() {
    printf '/run/netns/%s' "$(cat "$(_fleet_link_dir)/$1.netns")"
}

fleet_in_client() {
    nsenter --net="$(_fleet_netns_path client)" "$@"
}

fleet_in_servers() {
    nsenter --net="$(_fleet_netns_path servers)" "$@"
}

# Runs a command of a server's side: in the servers' namespace when the fleet has a link.
_fleet_on_servers() {
    if _fleet_has_link; then
        fleet_in_servers "$@"
    else
        "$@"
    fi
}

fleet_link_supported() {
    local cmd probe="velmora-probe-$$-$RANDOM"
    if [ "$(id -u)" -ne 0 ]; then
        echo "a delayed link needs root (network namespaces and tap devices)"
        return 1
    fi
    for cmd in ip nsenter vde_switch wirefilter python3; do
        if ! command -v "$cmd" >/dev/null; then
            echo "a delayed link needs $cmd, which is not installed (scripts/deps.sh installs it)"
            return 1
        fi
    done
    if [ ! -c /dev/net/tun ]; then
        echo "a delayed link needs tap devices, and this machine has no /dev/net/tun"
        return 1
    fi
    if ! ip netns add "$probe" 2>/dev/null; then
        echo "network namespaces cannot be made here (ip netns add failed)"
        return 1
    fi
    ip netns del "$probe"
}

# Sets up one end of the link in namespace NS: loopback with only 127.0.0.1 (so the rest of
# 127.0.0.0/8 is no longer local), tap TAP with ADDR and MAC, the peer's MAC fixed (an ARP
# exchange would add a round trip to the first connection), and IPv6 off (its neighbour
# discovery would cross the link too).
_fleet_link_end() {
    local ns=$1 tap=$2 addr=$3 mac=$4 peer=$5 peer_mac=$6
    ip netns add "$ns" || return 1
    # shellcheck disable=SC2016 # the script's own arguments
    ip netns exec "$ns" sh -e -c '
        sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
            2>/dev/null || true
        sysctl -q -w net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.default.route_localnet=1
        ip link set lo up
        ip addr del 127.0.0.1/8 dev lo
        ip addr add 127.0.0.1/32 dev lo
        ip tuntap add dev "$1" mode tap
        ip link set dev "$1" address "$3"
        ip addr add "$2/30" dev "$1"
        ip link set dev "$1" up
        ip neigh replace "$4" lladdr "$5" dev "$1" nud permanent
    ' sh "$tap" "$addr" "$mac" "$peer" "$peer_mac"
}

# Starts the wirefilter between the hub and the servers' tap, delaying each direction by half
# of RTT milliseconds.
_fleet_link_start_filter() {
    local rtt=$1 dir
    dir=$(_fleet_link_dir)
    rm -f "$dir/wirefilter.pid"
    fleet_in_servers wirefilter --daemon --pidfile "$dir/wirefilter.pid" \
        -v "$dir/hub:tap://tap-servers" -d "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" \
        </dev/null >>"$dir/wirefilter.log" 2>&1 3>&- || return 1
    _fleet_link_await_file "$dir/wirefilter.pid" || return 1
    echo "$rtt" >"$dir/rtt"
}

_fleet_link_await_file() {
    local _
    for _ in $(seq 1 50); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    _fleet_err "no $1 (see the logs beside it)"
    return 1
}

# Makes both namespaces, the hub in the client's and the filter in the servers'.
_fleet_link_up() {
    local rtt=$1 dir id
    dir=$(_fleet_link_dir)
    mkdir -p "$dir"
    # The hub's sockets live in DIR/hub: their paths must fit a socket address.
    if [ "${#dir}" -gt 80 ]; then
        _fleet_err "the fleet directory's path is too long for the link's sockets: $dir"
        return 1
    fi
    id=${FLEET_DIR##*.}
    echo "velmora-$id-client" >"$dir/client.netns.new"
    echo "velmora-$id-servers" >"$dir/servers.netns.new"
    _fleet_link_end "$(cat "$dir/client.netns.new")" tap-client "$_FLEET_CLIENT_ADDR" \
        "$_FLEET_CLIENT_MAC" "$_FLEET_SERVER_ADDR" "$_FLEET_SERVER_MAC" || return 1
    mv "$dir/client.netns.new" "$dir/client.netns"
    _fleet_link_end "$(cat "$dir/servers.netns.new")" tap-servers "$_FLEET_SERVER_ADDR" \
        "$_FLEET_SERVER_MAC" "$_FLEET_CLIENT_ADDR" "$_FLEET_CLIENT_MAC" || return 1
    mv "$dir/servers.netns.new" "$dir/servers.netns"
    fleet_in_client vde_switch --daemon --hub --tap tap-client --sock "$dir/hub" \
        --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1 3>&- || return 1
    _fleet_link_await_file "$dir/hub.pid" || return 1
    _fleet_link_start_filter "$rtt" || return 1
    _fleet_write_wrappers "$(command -v nsenter)" "--net=$(_fleet_netns_path client)"
}

# Stops the process whose pid FILE holds, and waits until it has ended.
_fleet_link_stop_pid_file() {
    local pid
    pid=$(cat "$1" 2>/dev/null || true)
    rm -f "$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    _fleet_await_pids "$pid"
}

# Stops the link's processes and removes its namespaces; nothing when the fleet has none.
_fleet_link_down() {
    local dir ns end
    dir=$(_fleet_link_dir)
    [ -d "$dir" ] || return 0
    _fleet_link_stop_pid_file "$dir/wirefilter.pid"
    _fleet_link_stop_pid_file "$dir/hub.pid"
    for end in client servers; do
        for ns in "$dir/$end.netns" "$dir/$end.netns.new"; do
            [ -f "$ns" ] && ip netns del "$(cat "$ns")" 2>/dev/null
            rm -f "$ns"
        done
    done
    rm -rf "$dir"
}

fleet_link_set_rtt() {
    local dir
    _fleet_has_link || { _fleet_err "the fleet has no delayed link"; return 1; }
    dir=$(_fleet_link_dir)
    [ "$(cat "$dir/rtt")" = "$1" ] && return 0
    # The tap takes one filter at a time: the old one must be gone before the new one opens it.
    _fleet_link_stop_pid_file "$dir/wirefilter.pid"
    _fleet_link_start_filter "$1"
}

fleet_start_delayed() {
    local rtt=$1 reason
    shift
    case "$rtt" in
    "" | *[!0-9]*) _fleet_err "the round trip must be a whole number of milliseconds: '$rtt'"; return 1 ;;
    esac
    _fleet_init || return 1
    if _fleet_has_link; then
        fleet_link_set_rtt "$rtt" || return 1
    elif [ -n "$(ls -A "$FLEET_DIR/servers")" ]; then
        _fleet_err "the fleet already has servers on 127.0.0.1; a delayed link needs a fleet of its own"
        return 1
    elif ! reason=$(fleet_link_supported); then
        _fleet_err "$reason"
        return 1
    elif ! _fleet_link_up "$rtt"; then
        _fleet_err "the delayed link did not come up; its logs:"
        cat "$(_fleet_link_dir)"/*.log >&2 2>/dev/null
        _fleet_link_down
        return 1
    fi
    fleet_start "$@"
}

fleet_link_rtt_ms() {
    _fleet_require "$1" || return 1
    fleet_in_client python3 -c '
import socket, statistics, sys, time
times = []
for _ in range(5):
    start = time.monotonic()
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10).close()
    times.append((time.monotonic() - start) * 1000)
print("%.1f" % statistics.median(times))
' "$(_fleet_host)" "$(fleet_port "$1")"
}
