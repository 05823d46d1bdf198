# A fleet of throwaway servers for the tests: one private sshd per server on 127.0.0.1, run as
# the calling user, reached by velmora's plain `ssh -p PORT USER@HOST` lines through wrapper
# `ssh` and `scp` programs first on PATH that add a test key and a test known_hosts.
#
# Source it (bats suites after tests/e2e/helpers.bash; plain scripts work too) and call:
#   fleet_start NAME...              start one sshd per NAME and wait until each accepts a login
#   fleet_start_without_rsync NAME... the same, but sessions get a PATH that lacks rsync
#   fleet_add_server NAME            `velmora create-server NAME`, then point its server.env at NAME
#   fleet_add_dead_server NAME       the same, with a port where nothing listens
#   fleet_port NAME, fleet_base NAME the port and the base directory (VELMORA_DIR) of NAME
#   fleet_run NAME CMD...            run a command on NAME over the test ssh (see below)
#   fleet_revoke_key NAME            make NAME refuse the test key from now on
#   fleet_stop_server NAME           stop NAME's sshd
#   fleet_stop                       stop every sshd started here and remove the fleet's files
#   fleet_forget                     forget the fleet in this shell, leaving it running
#   fleet_logins NAME, fleet_sessions NAME   how many logins and sessions NAME has served
#
# Servers behind a link with a chosen round trip, at an address of their own: fleet_start_delayed
# and the other functions of link.bash beside this file.
#
# Every state lives in files under $FLEET_DIR (made inside $FLEET_ROOT when that is set, else
# inside $TMPDIR or /tmp), so the functions work from any subshell, as bats runs its tests.
# A server's base directory is not created: like a fresh server, the first install makes it.
# Only processes started here are ever stopped, by the PIDs in their pid files.

FLEET_SSHD=${FLEET_SSHD:-/usr/sbin/sshd}
FLEET_SSH=${FLEET_SSH:-/usr/bin/ssh}
FLEET_SCP=${FLEET_SCP:-/usr/bin/scp}

# Prints TEXT in single quotes, safe as one word for any POSIX shell.
_fleet_sq() {
    local s=${1//\'/\'\\\'\'}
    printf "'%s'" "$s"
}

_fleet_err() {
    printf 'fleet: %s\n' "$*" >&2
}

_fleet_user() {
    id -un
}

_fleet_server_dir() {
    printf '%s/servers/%s' "$FLEET_DIR" "$1"
}

# Runs FN NAME for every NAME given, at most $FLEET_JOBS (default 16) at once; fails when any
# of them failed. A fleet of hundreds starts in seconds this way instead of minutes.
_fleet_each() {
    local fn=$1 name failed=0 pid
    local -a pids=()
    shift
    for name in "$@"; do
        "$fn" "$name" &
        pids+=("$!")
        if [ "${#pids[@]}" -ge "${FLEET_JOBS:-16}" ]; then
            wait "${pids[0]}" || failed=1
            pids=("${pids[@]:1}")
        fi
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    return "$failed"
}

# Makes the fleet directory with the client key, ssh_config and the wrappers, once.
_fleet_init() {
    if [ -n "${FLEET_DIR:-}" ] && [ -f "$FLEET_DIR/ssh_config" ]; then
        _fleet_put_wrappers_on_path
        return 0
    fi
    _fleet_check_account || return 1
    _fleet_prepare_privsep || return 1
    local parent=${FLEET_ROOT:-${TMPDIR:-/tmp}}
    mkdir -p "$parent" || return 1
    FLEET_DIR=$(mktemp -d "$parent/velmora-fleet.XXXXXX") || return 1
    export FLEET_DIR
    mkdir -p "$FLEET_DIR/bin" "$FLEET_DIR/servers"
    : >"$FLEET_DIR/known_hosts"
    : >"$FLEET_DIR/reserved_ports"
    ssh-keygen -q -t ed25519 -N '' -C velmora-fleet -f "$FLEET_DIR/client_key" </dev/null ||
        { _fleet_err "cannot make the client key"; return 1; }
    _fleet_write_ssh_config
    _fleet_write_wrappers
    _fleet_put_wrappers_on_path
}

_fleet_write_ssh_config() {
    cat >"$FLEET_DIR/ssh_config" <<EOF
Host *
    IdentityFile "$FLEET_DIR/client_key"
    IdentitiesOnly yes
    UserKnownHostsFile "$FLEET_DIR/known_hosts"
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    KexAlgorithms curve25519-sha256
    ConnectTimeout 10
EOF
}

# scp starts /usr/bin/ssh by absolute path, so it needs its own wrapper with -F; rsync finds
# the ssh wrapper through PATH. The words of PREFIX, when given, run before each program (a
# delayed fleet's ssh enters the client's network namespace this way).
_fleet_write_wrappers() {
    local config prefix="" word
    config=$(_fleet_sq "$FLEET_DIR/ssh_config")
    for word in "$@"; do
        prefix+="$(_fleet_sq "$word") "
    done
    printf '#!/bin/sh\nexec %s%s -F %s "$@"\n' "$prefix" "$(_fleet_sq "$FLEET_SSH")" "$config" \
        >"$FLEET_DIR/bin/ssh"
    printf '#!/bin/sh\nexec %s%s -F %s "$@"\n' "$prefix" "$(_fleet_sq "$FLEET_SCP")" "$config" \
        >"$FLEET_DIR/bin/scp"
    chmod 755 "$FLEET_DIR/bin/ssh" "$FLEET_DIR/bin/scp"
}

_fleet_put_wrappers_on_path() {
    case ":$PATH:" in
    *":$FLEET_DIR/bin:"*) ;;
    *) export PATH="$FLEET_DIR/bin:$PATH" ;;
    esac
}

# With UsePAM no, sshd refuses even key logins to a locked account ("!" in /etc/shadow).
_fleet_check_account() {
    local user field=""
    user=$(_fleet_user)
    # Only root can read the field; a failed login's log names the cause for everyone else.
    if [ -r /etc/shadow ]; then
        field=$(getent shadow "$user" | cut -d: -f2 || true)
    fi
    if [ "${field:0:1}" = '!' ]; then
        _fleet_err "the account '$user' is locked (its password field starts with '!');" \
            "sshd refuses every login to it, so the remote tests cannot run." \
            "Unlock it, e.g. as root: usermod -p '*' $user"
        return 1
    fi
}

# As root, sshd's unprivileged child needs /run/sshd (the package's service normally makes it).
_fleet_prepare_privsep() {
    [ "$(id -u)" -eq 0 ] || return 0
    [ -d /run/sshd ] && return 0
    if ! mkdir -m 755 /run/sshd; then
        _fleet_err "cannot create /run/sshd"
        return 1
    fi
}

_fleet_port_in_use() {
    local hex
    printf -v hex '%04X' "$1"
    grep -q "^ *[0-9]*: [0-9A-F]*:$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null ||
        grep -qx "$1" "$FLEET_DIR/reserved_ports"
}

# Prints the lowest port of the kernel's range for outgoing connections (32768 by default).
_fleet_ephemeral_low() {
    local low _
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
    echo "${low:-32768}"
}

# Prints a port that nothing listens on and this fleet has not handed out. It lies below the
# range the kernel gives outgoing connections, so that none of the suite's own ssh clients can
# take it between this check and the bind of the server it is meant for. Servers started side
# by side may still pick the same one: the second's sshd cannot bind it and _fleet_launch
# picks again.
_fleet_free_port() {
    local port i low span
    low=$(_fleet_ephemeral_low)
    span=$((low > 12000 ? low - 10000 : 2000))
    for ((i = 0; i < 200; i++)); do
        port=$((10000 + (RANDOM * 32768 + RANDOM) % span))
        if ! _fleet_port_in_use "$port"; then
            echo "$port" >>"$FLEET_DIR/reserved_ports"
            echo "$port"
            return 0
        fi
    done
    _fleet_err "no free port found"
    return 1
}

# Writes the sshd_config of server NAME for PORT; SESSION_PATH, when given, becomes the PATH
# of every session on it.
_fleet_write_sshd_config() {
    local dir=$1 port=$2 session_path=${3:-} setenv="SHLVL=1"
    if [ -n "$session_path" ]; then
        setenv="$setenv \"PATH=$session_path\""
    fi
    cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress $(_fleet_host)
HostKey "$dir/host_key"
PidFile "$dir/sshd.pid"
LogLevel VERBOSE
AuthorizedKeysFile "$dir/authorized_keys"
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UseDNS no
PrintMotd no
PrintLastLog no
Subsystem sftp internal-sftp
MaxStartups 200
MaxSessions 200
SetEnv $setenv
EOF
}

# A directory of links to every program on the standard PATH except rsync.
_fleet_path_without_rsync() {
    local dir="$FLEET_DIR/path-without-rsync" d
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir"
        for d in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
            [ -d "$d" ] || continue
            # Earlier directories win: ln refuses names already linked.
            ln -s "$d"/* "$dir"/ 2>/dev/null || true
        done
        rm -f "$dir/rsync"
    fi
    printf '%s' "$dir"
}

# Starts sshd for server NAME (its directory made), on a fresh port when the last is taken.
_fleet_launch() {
    local name=$1 dir port attempt
    dir=$(_fleet_server_dir "$name")
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        port=$(cat "$dir/port" 2>/dev/null || true)
        if [ -z "$port" ] || [ "$attempt" -gt 1 ]; then
            port=$(_fleet_free_port) || return 1
        fi
        echo "$port" >"$dir/port"
        _fleet_write_sshd_config "$dir" "$port" "$(cat "$dir/session_path" 2>/dev/null)"
        rm -f "$dir/sshd.pid"
        : >"$dir/sshd.log"
        if _fleet_on_servers "$FLEET_SSHD" -f "$dir/sshd_config" -E "$dir/sshd.log" \
            </dev/null >/dev/null 2>&1 3>&- && _fleet_await_listening "$dir"; then
            _fleet_trust_host_key "$name"
            return 0
        fi
        grep -q -e 'Address already in use' -e 'Cannot bind' "$dir/sshd.log" || break
    done
    _fleet_err "sshd for server '$name' did not start; its log ($dir/sshd.log):"
    cat "$dir/sshd.log" >&2
    return 1
}

# Waits (at most about ten seconds) until the sshd of the server directory DIR says in its log
# that it listens, and fails when it says it could not. sshd goes into the background before it
# binds its port, so its status tells only that it started: a port that another suite's server
# took since it was picked shows in the log alone.
_fleet_await_listening() {
    local dir=$1 _
    for _ in $(seq 1 500); do
        grep -q '^Server listening on ' "$dir/sshd.log" 2>/dev/null && return 0
        grep -q '^Cannot bind any address' "$dir/sshd.log" 2>/dev/null && return 1
        sleep 0.02
    done
    return 1
}

# Records server NAME's host key for its current port, in a file of its own: servers start
# side by side, and the known hosts are gathered once they all have (_fleet_gather_known_hosts).
_fleet_trust_host_key() {
    local dir port type key
    dir=$(_fleet_server_dir "$1")
    read -r port <"$dir/port"
    read -r type key _ <"$dir/host_key.pub"
    printf '[%s]:%s %s %s\n' "$(_fleet_host)" "$port" "$type" "$key" >"$dir/known_host"
}

# Writes the known hosts from every server's own record. A port is never handed to two
# servers of one fleet, so each port has one key.
_fleet_gather_known_hosts() {
    local -a files=("$FLEET_DIR"/servers/*/known_host)
    : >"$FLEET_DIR/known_hosts.new"
    if [ -f "${files[0]}" ]; then
        cat "${files[@]}" >"$FLEET_DIR/known_hosts.new"
    fi
    mv "$FLEET_DIR/known_hosts.new" "$FLEET_DIR/known_hosts"
}

# Waits (at most about ten seconds) until server NAME accepts a login with the test key.
_fleet_wait_for_login() {
    local name=$1 dir _
    dir=$(_fleet_server_dir "$name")
    for _ in $(seq 1 50); do
        if "$FLEET_DIR/bin/ssh" -p "$(cat "$dir/port")" "$(_fleet_user)@$(_fleet_host)" true \
            </dev/null >/dev/null 2>"$dir/login.err"; then
            return 0
        fi
        sleep 0.2
    done
    _fleet_err "server '$name' accepts no login; ssh said:"
    cat "$dir/login.err" >&2
    if grep -q 'account is locked' "$dir/sshd.log"; then
        _fleet_err "the account '$(_fleet_user)' is locked; unlock it to run the remote tests"
    else
        _fleet_err "sshd log ($dir/sshd.log):"
        tail -n 20 "$dir/sshd.log" >&2
    fi
    return 1
}

# Makes server NAME's directory (host key, authorized keys), unless it exists from an
# earlier start.
_fleet_make_server() {
    local name=$1 session_path=${2:-} dir
    case "$name" in
    "" | */* | . | ..) _fleet_err "invalid server name: '$name'"; return 1 ;;
    esac
    dir=$(_fleet_server_dir "$name")
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir" || return 1
        ssh-keygen -q -t ed25519 -N '' -C "fleet-$name" -f "$dir/host_key" </dev/null || return 1
        cp "$FLEET_DIR/client_key.pub" "$dir/authorized_keys"
    fi
    printf '%s' "$session_path" >"$dir/session_path"
}

_fleet_is_running() {
    local pid
    pid=$(cat "$(_fleet_server_dir "$1")/sshd.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

_fleet_start_one() {
    _fleet_is_running "$1" && { _fleet_err "server '$1' is already running"; return 1; }
    _fleet_make_server "$1" "$_fleet_session_path" || return 1
    _fleet_launch "$1"
}

_fleet_start_with_path() {
    local _fleet_session_path=$1
    shift
    _fleet_init || return 1
    _fleet_each _fleet_start_one "$@" || { _fleet_gather_known_hosts; return 1; }
    _fleet_gather_known_hosts
    _fleet_each _fleet_wait_for_login "$@"
}

# Starts one sshd per NAME and waits until each accepts a login. A stopped server starts
# again with its old host key and, when it is still free, its old port.
fleet_start() {
    _fleet_start_with_path "" "$@"
}

# Like fleet_start, but every session on these servers gets a PATH holding no rsync.
fleet_start_without_rsync() {
    _fleet_init || return 1
    _fleet_start_with_path "$(_fleet_path_without_rsync)" "$@"
}

_fleet_require() {
    if [ -z "${FLEET_DIR:-}" ] || [ ! -d "$(_fleet_server_dir "$1")" ]; then
        _fleet_err "no such server in the fleet: '$1'"
        return 1
    fi
}

# Prints the port of server NAME.
fleet_port() {
    _fleet_require "$1" || return 1
    cat "$(_fleet_server_dir "$1")/port"
}

# Prints the base directory (VELMORA_DIR) of server NAME.
fleet_base() {
    _fleet_require "$1" || return 1
    printf '%s/velmora\n' "$(_fleet_server_dir "$1")"
}

# Runs a command on server NAME over the test ssh, with this shell's standard streams.
# One CMD is a shell line for the remote shell ("ls | wc -l"); several are one command and
# its exact arguments, each passed as one word whatever it holds.
fleet_run() {
    local name=$1 line="" arg
    shift
    _fleet_require "$name" || return 1
    if [ "$#" -eq 1 ]; then
        line=$1
    else
        for arg in "$@"; do
            line+="$(_fleet_sq "$arg") "
        done
    fi
    "$FLEET_DIR/bin/ssh" -p "$(fleet_port "$name")" "$(_fleet_user)@$(_fleet_host)" "$line"
}

# Makes server NAME refuse the test key from the next login on (sshd rereads the file).
fleet_revoke_key() {
    _fleet_require "$1" || return 1
    : >"$(_fleet_server_dir "$1")/authorized_keys"
}

# Prints the first config directory of the current user configuration.
_fleet_first_config_dir() {
    local line value
    line=$(grep -E '^[[:space:]]*"?local\.config\.directories"?[[:space:]]*=' \
        "$HOME/.config/velmora/velmora.env" 2>/dev/null | tail -n 1 || true)
    value=${line#*=}
    value=${value#"${value%%[![:space:]]*}"}
    value=${value%"${value##*[![:space:]]}"}
    value=${value#\"}
    value=${value%\"}
    value=${value%%,*}
    if [ -z "$value" ]; then
        _fleet_err "no config directory in $HOME/.config/velmora/velmora.env (run velmora init)"
        return 1
    fi
    printf '%s' "$value"
}

_fleet_velmora() {
    "${VELMORA_BIN:-velmora}" "$@"
}

# Creates server NAME with velmora and writes its server.env for HOST, PORT and BASE.
_fleet_create_server() {
    local name=$1 port=$2 base=$3 output cfg
    output=$(_fleet_velmora create-server "$name" 2>&1 </dev/null) ||
        { _fleet_err "velmora create-server $name failed:"; printf '%s\n' "$output" >&2; return 1; }
    cfg=$(_fleet_first_config_dir) || return 1
    if [ ! -f "$cfg/servers/$name/server.env" ]; then
        _fleet_err "velmora create-server $name made no server.env:"
        printf '%s\n' "$output" >&2
        return 1
    fi
    printf 'SSH_HOST=%s\nSSH_USER=%s\nSSH_PORT=%s\n\nVELMORA_DIR=%s\n' \
        "$(_fleet_host)" "$(_fleet_user)" "$port" "$base" >"$cfg/servers/$name/server.env"
}

# `velmora create-server NAME` in the current config, pointed at the running sshd NAME.
fleet_add_server() {
    _fleet_require "$1" || return 1
    _fleet_create_server "$1" "$(fleet_port "$1")" "$(fleet_base "$1")"
}

# `velmora create-server NAME` in the current config, pointed at a port where nothing listens.
fleet_add_dead_server() {
    local port
    _fleet_init || return 1
    port=$(_fleet_free_port) || return 1
    _fleet_create_server "$1" "$port" "$FLEET_DIR/dead/$1/velmora"
}

# Sends SIGTERM to server NAME's sshd and prints its pid (nothing when it was not running).
_fleet_signal_server() {
    local dir pid
    dir=$(_fleet_server_dir "$1")
    pid=$(cat "$dir/sshd.pid" 2>/dev/null || true)
    rm -f "$dir/sshd.pid"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null && echo "$pid"
    return 0
}

# True once PID has ended. A daemon's parent is init, which may reap it only seconds later:
# a zombie has closed everything it held, so it counts as gone.
_fleet_gone() {
    [ -z "$1" ] || ! kill -0 "$1" 2>/dev/null || [[ "$(ps -o stat= -p "$1" 2>/dev/null)" == Z* ]]
}

# Waits (about five seconds) for every PID to end, then kills what is left.
_fleet_await_pids() {
    local -a left=("$@") still
    local pid i
    for ((i = 0; i < 50 && ${#left[@]} > 0; i++)); do
        still=()
        for pid in "${left[@]}"; do
            _fleet_gone "$pid" || still+=("$pid")
        done
        left=("${still[@]}")
        [ "${#left[@]}" -eq 0 ] || sleep 0.1
    done
    for pid in "${left[@]}"; do
        kill -9 "$pid" 2>/dev/null || true
    done
}

# Stops server NAME's sshd (sessions already open finish on their own).
fleet_stop_server() {
    local pid
    _fleet_require "$1" || return 1
    pid=$(_fleet_signal_server "$1")
    [ -z "$pid" ] || _fleet_await_pids "$pid"
}

# Stops every sshd and silent listener of the fleet and removes the fleet's files and its PATH
# entry.
fleet_stop() {
    local dir
    local -a pids=()
    [ -n "${FLEET_DIR:-}" ] && [ -d "$FLEET_DIR" ] || return 0
    for dir in "$FLEET_DIR"/servers/*/; do
        if [ -d "$dir" ]; then
            dir=${dir%/}
            pids+=("$(_fleet_signal_server "${dir##*/}")")
        fi
    done
    _fleet_await_pids "${pids[@]}"
    fleet_stop_silent_servers
    _fleet_link_down
    rm -rf "$FLEET_DIR"
    fleet_forget
}

# Forgets the fleet in this shell, its PATH entry and FLEET_DIR, and leaves its servers
# running: a subshell can then start a fleet of its own beside it.
fleet_forget() {
    [ -n "${FLEET_DIR:-}" ] || return 0
    PATH=":$PATH:"
    PATH=${PATH//":$FLEET_DIR/bin:"/:}
    PATH=${PATH#:}
    export PATH=${PATH%:}
    unset FLEET_DIR
}

# --- servers that do not answer ---------------------------------------------------------------
#   fleet_add_silent_server NAME     `velmora create-server NAME` pointed at a loopback listener
#                                    that accepts connections and never says a word
#   fleet_stop_silent_servers        stop those listeners
#   fleet_drop_port PORT             drop every packet to and from PORT on this network
#                                    namespace's loopback (nftables; only inside a namespace
#                                    that the test made, see fleet_in_new_netns)
#   fleet_in_new_netns CMD...        run CMD in a new network namespace with its own loopback,
#                                    removed afterwards (root only)

# A frozen host: accepts, keeps each connection open, reads nothing and writes nothing. It
# ends by itself after ten minutes.
# The listener is exec'd, so that the pid a background call leaves in $! is its own.
_fleet_silent_listener() {
    exec python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
open(sys.argv[2], "w").close()
s.settimeout(1)
kept, end = [], time.time() + 600
while time.time() < end:
    try:
        kept.append(s.accept()[0])
        print("accepted", flush=True)
    except socket.timeout:
        pass
' "$1" "$2"
}

fleet_add_silent_server() {
    local name=$1 port dir _
    _fleet_init || return 1
    port=$(_fleet_free_port) || return 1
    dir="$FLEET_DIR/silent/$name"
    mkdir -p "$dir"
    _fleet_silent_listener "$port" "$dir/ready" </dev/null >"$dir/log" 2>&1 3>&- &
    echo "$!" >"$dir/pid"
    for _ in $(seq 1 50); do
        [ -e "$dir/ready" ] && break
        sleep 0.1
    done
    [ -e "$dir/ready" ] || { _fleet_err "the silent listener for '$name' did not start"; return 1; }
    _fleet_create_server "$name" "$port" "$dir/velmora"
}

# Ends, by the pid it reports, every master kept in $XDG_RUNTIME_DIR (a test's or a
# benchmark's own runtime directory).
end_kept_masters() {
    local socket pid
    for socket in "$XDG_RUNTIME_DIR"/velmora-ssh-*/*; do
        [ -S "$socket" ] || continue
        pid=$(ssh -o ControlPath="$socket" -O check x 2>&1 | sed -n 's/.*pid=\([0-9]*\).*/\1/p')
        [ -n "$pid" ] && kill "$pid"
    done
    return 0
}

# Prints how many connections the silent server NAME has accepted.
fleet_silent_accepts() {
    grep -c '^accepted$' "$FLEET_DIR/silent/$1/log"
}

fleet_stop_silent_servers() {
    local file
    [ -n "${FLEET_DIR:-}" ] || return 0
    for file in "$FLEET_DIR"/silent/*/pid; do
        [ -f "$file" ] || continue
        kill "$(cat "$file")" 2>/dev/null || true
        rm -f "$file"
    done
}

fleet_drop_port() {
    nft add table inet fleet_drop 2>/dev/null || true
    nft add chain inet fleet_drop input '{ type filter hook input priority 0; }' 2>/dev/null ||
        true
    nft add rule inet fleet_drop input tcp dport "$1" drop &&
        nft add rule inet fleet_drop input tcp sport "$1" drop
}

fleet_in_new_netns() {
    local ns="velmora-fleet-$$-$RANDOM" status=0
    ip netns add "$ns" || return 1
    ip netns exec "$ns" ip link set lo up && ip netns exec "$ns" "$@" || status=$?
    ip netns del "$ns"
    return "$status"
}

# Prints how many logins server NAME's sshd has accepted so far (one per new connection;
# sessions through a control master add none).
fleet_logins() {
    _fleet_require "$1" || return 1
    grep -c 'Accepted publickey' "$(_fleet_server_dir "$1")/sshd.log" || true
}

# Prints how many sessions server NAME's sshd has started so far: one per command, shell or
# subsystem (scp's sftp) run, whether on a connection of its own or through a control master.
fleet_sessions() {
    _fleet_require "$1" || return 1
    grep -c 'Starting session: ' "$(_fleet_server_dir "$1")/sshd.log" || true
}

# Makes the running server NAME answer on [::1] too (a second sshd on the same port, the same
# host key) and trusts it there; fleet_stop_ipv6 NAME stops that sshd. False when this
# machine has no IPv6 loopback.
fleet_listen_ipv6() {
    local dir port
    _fleet_require "$1" || return 1
    dir=$(_fleet_server_dir "$1")
    port=$(cat "$dir/port")
    sed -e 's/^ListenAddress .*/ListenAddress ::1/' -e "s|^PidFile .*|PidFile \"$dir/sshd6.pid\"|" \
        "$dir/sshd_config" >"$dir/sshd6_config"
    "$FLEET_SSHD" -f "$dir/sshd6_config" -E "$dir/sshd6.log" </dev/null >/dev/null 2>&1 3>&- ||
        return 1
    printf '[::1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$dir/host_key.pub")" \
        >>"$FLEET_DIR/known_hosts"
}

fleet_stop_ipv6() {
    local pid
    pid=$(cat "$(_fleet_server_dir "$1")/sshd6.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null || true
}

# shellcheck source=tests/fleet/link.bash
source "$(dirname "${BASH_SOURCE[0]}")/link.bash"
