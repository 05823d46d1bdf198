#!/usr/bin/env bash
# Reports the health and ports of every service installed on this server, two lines per
# service, in service-name order:
#   NAME_HEALTH=healthy|unhealthy|unknown
#   NAME_PORTS=PORT,PORT,...|unknown
#
# A service is a directory under the server's services directory (the parent of this agent's
# own service directory). Its health is the exit status of its template's status.sh ("unknown"
# without one); its ports are what its template's optional _ports.sh prints (a comma- or
# blank-separated list of port numbers; "unknown" without one or when it prints none).
#
# Both scripts run as the program itself would run them: from the service's template copy,
# with CONFIG_PATH, SERVER and SERVICE, then the variables of the service's config/service.env,
# then those of its template/_default.env (an earlier source is never overwritten), values
# expanded in name order so a value may use a variable whose name sorts earlier.
#
# The variable files belong to the operator and are parsed here, never sourced: only $NAME
# and ${NAME} references are expanded (anything else, such as $(...), stays as written), and
# the values reach the probe through `env` arguments, so no service name or value can change
# what this script itself runs.
#
# Services are checked concurrently, at most STATUS_JOBS at once (default 16), so a stuck
# status.sh costs its time-out once rather than in series with the others; their lines are
# put back in service-name order. Everything but the probes themselves is done with shell
# builtins: a service costs its worker, and for each of its two scripts one subshell and the
# time-out's child.
set -u

# The environment this agent was started with, before anything of our own is set; every probe
# starts from it (less the agent's own service variables, see agent_variable_names).
declare -A base_env=()
for key in $(compgen -e); do
    [[ $key =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] && base_env[$key]=${!key}
done
unset 'base_env[_]'

LC_ALL=C

# Sets REPLY to $1 without surrounding white space.
trim() {
    REPLY=${1#"${1%%[![:space:]]*}"}
    REPLY=${REPLY%"${REPLY##*[![:space:]]}"}
}

# Sets REPLY to $1 less one pair of enclosing double quotes.
dequote() {
    REPLY=$1
    if [ "${#REPLY}" -ge 2 ] && [ "${REPLY:0:1}" = '"' ] && [ "${REPLY: -1}" = '"' ]; then
        REPLY=${REPLY:1:${#REPLY}-2}
    fi
}

# Sets REPLY to $1 trimmed and then freed of one pair of enclosing double quotes.
clean() {
    trim "$1"
    dequote "$REPLY"
}

is_name() {
    [[ $1 =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]
}

# Fills the associative array named $2 with the KEY=VALUE lines of the file $1: lines trimmed,
# blank lines and lines starting with "#" skipped, the first "=" splits, key and value trimmed
# and unquoted, a later line wins. Keys that cannot be shell variable names are left out.
read_env_file() {
    local -n vars_out=$2
    local line key
    vars_out=()
    [ -f "$1" ] && [ -r "$1" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        trim "$line"
        line=$REPLY
        [ -z "$line" ] && continue
        [ "${line:0:1}" = "#" ] && continue
        [[ $line == *=* ]] || continue
        clean "${line%%=*}"
        key=$REPLY
        is_name "$key" || continue
        clean "${line#*=}"
        # shellcheck disable=SC2034 # vars_out names the caller's array
        vars_out["$key"]=$REPLY
    done <"$1"
}

# Sets REPLY to $1 with its $NAME and ${NAME} references replaced, as a double-quoted shell
# word would have them: from the variables already assigned (associative array "assigned"),
# else from the base environment, else empty. Backslash escapes of $, `, " and \ are honoured.
expand_value() {
    local rest=$1 out="" ref name
    # shellcheck disable=SC2016 # the patterns match a literal "$"
    local braced='^\$\{([A-Za-z_][A-Za-z0-9_]*)\}' bare='^\$([A-Za-z_][A-Za-z0-9_]*)'
    while [ -n "$rest" ]; do
        if [ "${rest:0:1}" = "\\" ] && [[ ${rest:1:1} == [\$\`\"\\] ]]; then
            out+=${rest:1:1}
            rest=${rest:2}
            continue
        fi
        if [[ $rest =~ $braced ]] || [[ $rest =~ $bare ]]; then
            ref=${BASH_REMATCH[0]}
            name=${BASH_REMATCH[1]}
            if [[ -v assigned[$name] ]]; then
                out+=${assigned[$name]}
            elif [[ -v base_env[$name] ]]; then
                out+=${base_env[$name]}
            fi
            rest=${rest:${#ref}}
            continue
        fi
        out+=${rest:0:1}
        rest=${rest:1}
    done
    REPLY=$out
}

# Removes from the base environment the variables the program gave this agent as its own
# service's variables, so that no probe inherits the agent's settings.
forget_agent_variables() {
    local -A own=()
    local key
    unset 'base_env[CONFIG_PATH]' 'base_env[SERVER]' 'base_env[SERVICE]'
    read_env_file "$CONFIG_PATH/service.env" own
    for key in "${!own[@]}"; do unset "base_env[$key]"; done
    read_env_file "$agent_template/_default.env" own
    for key in "${!own[@]}"; do unset "base_env[$key]"; done
}

# Sets the array "sorted" to the names given, in byte order (LC_ALL is C). The lists are
# short, and sorting here saves a sort process per service.
sort_names() {
    local name i
    sorted=()
    for name in "$@"; do
        i=${#sorted[@]}
        while ((i > 0)) && [[ $name < ${sorted[i - 1]} ]]; do
            sorted[i]=${sorted[i - 1]}
            i=$((i - 1))
        done
        sorted[i]=$name
    done
}

# Fills the array "probe_env" with NAME=VALUE words for the service $1: the base environment
# overlaid with the service's variables, assigned and expanded in name order.
build_probe_env() {
    local service=$1 dir="$services_dir/$1" key
    local -A vars=() file_vars=()
    local -a names=()
    vars[CONFIG_PATH]="$dir/config"
    vars[SERVER]=${SERVER-}
    vars[SERVICE]=$service
    read_env_file "$dir/config/service.env" file_vars
    for key in "${!file_vars[@]}"; do [[ -v vars[$key] ]] || vars[$key]=${file_vars[$key]}; done
    read_env_file "$dir/template/_default.env" file_vars
    for key in "${!file_vars[@]}"; do [[ -v vars[$key] ]] || vars[$key]=${file_vars[$key]}; done

    sort_names "${!vars[@]}"
    names=("${sorted[@]}")
    assigned=()
    for key in "${names[@]}"; do
        clean "${vars[$key]}"
        expand_value "$REPLY"
        assigned[$key]=$REPLY
    done
    probe_env=()
    for key in "${!base_env[@]}"; do
        [[ -v assigned[$key] ]] || probe_env+=("$key=${base_env[$key]}")
    done
    for key in "${names[@]}"; do probe_env+=("$key=${assigned[$key]}"); done
}

# Replaces the calling subshell with the template script $2 of service $1, run with the
# prepared probe environment, standard input closed, bounded by the agent's time limit.
# Callers run it in a subshell of its own, so each probe costs that one fork.
exec_probe() {
    local template="$services_dir/$1/template"
    cd -- "$template" || exit 1
    exec "$timeout_bin" -k 2 "$time_limit" env -i "${probe_env[@]}" "$BASH" "$template/$2" </dev/null
}

# Sets REPLY to the health word of service $1.
service_health() {
    if [ ! -f "$services_dir/$1/template/status.sh" ]; then
        REPLY=unknown
    elif (exec_probe "$1" status.sh) >/dev/null 2>&1; then
        REPLY=healthy
    else
        REPLY=unhealthy
    fi
}

# Sets REPLY to the ports of service $1 as a comma-separated list, or "unknown".
service_ports() {
    local output item list=""
    local -a items=()
    REPLY=unknown
    [ -f "$services_dir/$1/template/_ports.sh" ] || return 0
    output=$(exec_probe "$1" _ports.sh 2>/dev/null) || return 0
    IFS=$' \t\n,' read -r -d '' -a items <<<"$output"
    for item in "${items[@]}"; do
        if [[ $item =~ ^[0-9]{1,5}$ ]] && ((10#$item >= 1 && 10#$item <= 65535)); then
            list+="${list:+,}$((10#$item))"
        fi
    done
    REPLY=${list:-unknown}
}

# True when $1 can stand as NAME in the report's NAME_FIELD=VALUE lines.
reportable_name() {
    [ -n "$1" ] && [[ $1 != *[=[:space:][:cntrl:]\"]* ]]
}

# Writes the two report lines of service $1, each after the number $2 and a tab, in one write
# (shorter than a pipe's atomic size), so that workers writing side by side never mix lines.
report_service() {
    local health
    build_probe_env "$1"
    service_health "$1"
    health=$REPLY
    service_ports "$1"
    printf '%s\t%s_HEALTH=%s\n%s\t%s_PORTS=%s\n' "$2" "$1" "$health" "$2" "$1" "$REPLY"
}

# Checks every reportable service, at most $max_jobs at once, numbered in service-name order;
# the workers' lines come out in the order they finish.
check_services() {
    local dir name running=0 number=0
    for dir in "$services_dir"/*/; do
        [ -d "$dir" ] || continue
        dir=${dir%/}
        name=${dir##*/}
        reportable_name "$name" || continue
        # An asynchronous command expands its words in the child: the count moves on here.
        report_service "$name" "$number" &
        number=$((number + 1))
        if ((++running >= max_jobs)); then
            wait -n
            running=$((running - 1))
        fi
    done
    wait
}

# Prints the numbered lines of check_services, less their numbers, in number order.
print_reports() {
    local line
    local -a reports=()
    while IFS= read -r line; do
        reports[${line%%$'\t'*}]+=${line#*$'\t'}$'\n'
    done
    printf '%s' "${reports[@]}"
}

# Sets REPLY to $1 when it is a number from 1 to $2, else to $3.
bounded_number() {
    REPLY=$3
    if [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && (($1 <= $2)); then
        REPLY=$1
    fi
}

main() {
    if [ -z "${CONFIG_PATH:-}" ]; then
        echo "Error: CONFIG_PATH is not set; run this through velmora" >&2
        return 1
    fi
    agent_template=${BASH_SOURCE[0]%/*}
    [ "$agent_template" != "${BASH_SOURCE[0]}" ] || agent_template=.
    services_dir=${CONFIG_PATH%/*}
    services_dir=${services_dir%/*}
    bounded_number "${STATUS_TIMEOUT:-}" 99999 20
    time_limit=$REPLY
    bounded_number "${STATUS_JOBS:-}" 256 16
    max_jobs=$REPLY
    hash timeout 2>/dev/null || {
        echo "Error: the agent needs the timeout program" >&2
        return 1
    }
    timeout_bin=${BASH_CMDS[timeout]}
    forget_agent_variables

    declare -gA assigned=()
    declare -ga probe_env=() sorted=()
    check_services | print_reports
}

main "$@"
