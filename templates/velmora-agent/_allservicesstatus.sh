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
# expanded in name order so a value may use a variable whose name sorts earlier. The files are
# parsed here, never sourced: only $NAME and ${NAME} references are expanded (anything else,
# such as $(...), stays as written), and each value reaches the probe as one word of `export`
# (or of `env`), so no service name or value can change what this script itself runs.
#
# Services are checked side by side (see check_services). Settings, from the agent's own
# variables: STATUS_TIMEOUT (seconds a probe may run, default 20), STATUS_JOBS (default 16).
set -u
# The environment this agent was started with, before anything of our own is set: the variables
# named that are exported (the shell's BASH_ arrays, never exported, may lack the element that
# set -u lets us look at). An exported LINENO passes on 33: keep it so.
declare -A base_env=()
copy_start_environment() {
    for key in "$@"; do
        # The loop's variable is the script's own, not the function's: a start variable of
        # that name gets the value it has here, whichever way the names are found. Each value
        # is read as the shell holds it, so that what the shell set itself at its start (PWD,
        # SHLVL) is passed on as it is.
        [[ $key != BASH_* || -v $key ]] && [[ ${!key@a} == *x* ]] && base_env[$key]=${!key}
    done
}

# True when the shell gives one of the variables named a meaning of its own (a value it
# computes, keeps read-only, or reads as a setting of its own), so that an `export` of it in
# this shell might not pass on the value as written. The names are tried all at once, as one
# line: a loop would cost the agent's start a millisecond.
shell_variables() {
    local IFS=' ' line
    line=" $* "
    [[ $line == *" BASH"* || $line == *" COMP_"* || $line == *" COPROC"* ||
        $line == *" DIRSTACK "* || $line == *" EPOCHREALTIME "* || $line == *" EPOCHSECONDS "* ||
        $line == *" EUID "* || $line == *" FUNCNAME "* || $line == *" FUNCNEST "* ||
        $line == *" GLOBIGNORE "* || $line == *" GROUPS "* || $line == *" HISTCMD "* ||
        $line == *" IFS "* || $line == *" LINENO "* || $line == *" MAPFILE "* ||
        $line == *" OPTARG "* || $line == *" OPTERR "* || $line == *" OPTIND "* ||
        $line == *" PIPESTATUS "* || $line == *" POSIXLY_CORRECT "* || $line == *" PPID "* ||
        $line == *" PS4 "* || $line == *" RANDOM "* || $line == *" REPLY "* ||
        $line == *" SECONDS "* || $line == *" SHELLOPTS "* || $line == *" SRANDOM "* ||
        $line == *" TMOUT "* || $line == *" UID "* || $line == *" _ "* ]]
}

# True when this shell passes its environment on to a probe exactly as the agent holds it
# once its own variables are unexported: every name the agent was started with is a plain
# variable name. (The shell passes on names it cannot hold as variables, and its exported
# functions, unchanged; /proc tells what those are.) "_", the path of the command, is set by
# every shell that starts one: it is not passed on, whatever it holds. With "copy", copies the
# start environment too, from those names and the ones the shell exports itself. That is done
# by a shell whose ranges are of ASCII letters in any locale (bash 5), and only when no start
# variable is named like one of this function's own, which would hide it from the copy.
plain_start_environment() {
    if [ "${1-}" = copy ]; then
        ((BASH_VERSINFO[0] >= 5)) && [ -z "${entries+set}${joined+set}" ] || return 1
    fi
    local IFS=' ' joined
    local -a entries=()
    # One read of the whole file (a loop of read would take a system call per byte); a shell
    # too old for mapfile -d takes the slower way for its probes instead.
    [ -r "/proc/$$/environ" ] && mapfile -d '' -t entries <"/proc/$$/environ" 2>/dev/null || return 1
    # Every entry holds an "=": each one becomes a lone "=".
    joined=" ${entries[*]/*=*/=} "
    [[ $joined != *[!=\ ]* && $joined != *"  "* ]] || return 1
    entries=("${entries[@]%%=*}")
    joined=" ${entries[*]} "
    joined=${joined// _ / }
    [[ $joined != *[!A-Za-z0-9_\ ]* && $joined != *" "[0-9]* && $joined != *"  "* ]] || return 1
    # shellcheck disable=SC2086 # the names, split on blanks
    ! shell_variables $joined || return 1
    [ "${1-}" = copy ] || return 0
    # The shell keeps an OLDPWD that is no directory without a value, which a copy must not
    # read: that rare start takes the other way.
    if [[ -v OLDPWD ]]; then
        entries+=(OLDPWD)
    elif [[ $joined == *" OLDPWD "* ]]; then
        return 1
    fi
    copy_start_environment "${entries[@]}" PWD SHLVL
}

# The names of the start environment come from the process's own record of it when they are all
# plain; otherwise from the variables of every first letter (no subshell).
if plain_start_environment copy; then
    start_env_plain=yes
else
    copy_start_environment "${!A@}" "${!B@}" "${!C@}" "${!D@}" "${!E@}" "${!F@}" "${!G@}" "${!H@}" \
        "${!I@}" "${!J@}" "${!K@}" "${!L@}" "${!M@}" "${!N@}" "${!O@}" "${!P@}" "${!Q@}" "${!R@}" \
        "${!S@}" "${!T@}" "${!U@}" "${!V@}" "${!W@}" "${!X@}" "${!Y@}" "${!Z@}" "${!a@}" "${!b@}" \
        "${!c@}" "${!d@}" "${!e@}" "${!f@}" "${!g@}" "${!h@}" "${!i@}" "${!j@}" "${!k@}" "${!l@}" \
        "${!m@}" "${!n@}" "${!o@}" "${!p@}" "${!q@}" "${!r@}" "${!s@}" "${!t@}" "${!u@}" "${!v@}" \
        "${!w@}" "${!x@}" "${!y@}" "${!z@}" "${!_@}"
    start_env_plain=""
fi
# Nothing of the agent's own is passed on: a probe exports exactly its variables (below).
# OLDPWD too, which the shell keeps exported without a value when it started with one that
# is no directory, and which the probe's cd would set.
export -n -- "${!base_env[@]}" OLDPWD
unset 'base_env[_]'

LC_ALL=C
# A TMOUT of the start environment would bound every read of a probe's output, and the
# time-keeper's; each probe is given it from the base environment, never from here.
unset -v TMOUT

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

# Adds to the associative array named $2 the KEY=VALUE lines of the file $1: lines trimmed,
# blank lines and lines starting with "#" skipped, the first "=" splits, key and value trimmed
# and unquoted, a later line wins. Keys that cannot be shell variable names are left out.
read_env_file() {
    local -n vars_out=$2
    local line key value
    [ -f "$1" ] && [ -r "$1" ] || return 0
    # trim and clean written out, each pattern tried only where there is something to remove:
    # this runs for every file of every service.
    while IFS= read -r line || [ -n "$line" ]; do
        key=${line%%=*} value=${line#*=}
        # Most lines are NAME=VALUE as they stand, with nothing to trim, unquote or leave out.
        if [[ $key != "$line" && $key == [A-Za-z_]* && $key != *[!A-Za-z0-9_]* &&
            $value != [[:space:]\"]* && $value != *[[:space:]] ]]; then
            vars_out["$key"]=$value
            continue
        fi
        [[ $line == *=* ]] || continue
        if [[ $line == [[:space:]]* || $line == *[[:space:]] ]]; then
            line=${line#"${line%%[![:space:]]*}"}
            line=${line%"${line##*[![:space:]]}"}
        fi
        [[ $line != \#* ]] || continue
        key=${line%%=*}
        [[ $key == *[[:space:]] ]] && key=${key%"${key##*[![:space:]]}"}
        [[ $key == \"*\" ]] && key=${key:1:${#key}-2}
        [[ $key == [A-Za-z_]* && $key != *[!A-Za-z0-9_]* ]] || continue
        value=${line#*=}
        [[ $value == [[:space:]]* ]] && value=${value#"${value%%[![:space:]]*}"}
        [[ $value == \"*\" ]] && value=${value:1:${#value}-2}
        # shellcheck disable=SC2034 # vars_out names the caller's array
        vars_out["$key"]=$value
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
        # Text up to the next "$" or backslash stands as written.
        ref=${rest%%[\$\\]*}
        out+=$ref
        rest=${rest:${#ref}}
        [ -n "$rest" ] || break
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
    if plain_env_lines "$CONFIG_PATH/service.env" "$agent_template/_default.env"; then
        for key in "${probe_lines[@]%%=*}"; do unset "base_env[$key]"; done
        return 0
    fi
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

# Fills the array "probe_env" with NAME=VALUE words of the variables of service $1, assigned
# and expanded in name order: a probe's environment is the base environment overlaid with
# them. Sets probe_env_plain to "yes" when builtins can give a probe exactly that environment:
# the agent's own started plain and no variable of the service is one the shell keeps for
# itself.
build_probe_env() {
    local dir="$services_dir/$1" key IFS=
    local -A vars=()
    local -a names=()
    assigned=()
    # Read from the last source to the first, each one overwriting: an earlier source wins.
    read_env_file "$dir/template/_default.env" assigned
    read_env_file "$dir/config/service.env" assigned
    assigned[CONFIG_PATH]="$dir/config"
    assigned[SERVER]=${SERVER-}
    assigned[SERVICE]=$1
    names=("${!assigned[@]}")
    # Only blanks, quotes, "$" and backslashes make clean or expand_value change a value, and
    # the order of assignment matters only to values that refer to other variables.
    if [[ ${assigned[*]} == *[[:space:]\"\$\\]* ]]; then
        for key in "${names[@]}"; do vars[$key]=${assigned[$key]}; done
        if [[ ${vars[*]} == *\$* ]]; then
            sort_names "${names[@]}"
            names=("${sorted[@]}")
        fi
        assigned=()
        for key in "${names[@]}"; do
            REPLY=${vars[$key]}
            if [[ $REPLY == *[[:space:]\"\$\\]* ]]; then
                clean "$REPLY"
                expand_value "$REPLY"
            fi
            assigned[$key]=$REPLY
        done
    fi
    probe_env_plain=$start_env_plain
    if shell_variables "${names[@]}"; then probe_env_plain=""; fi
    probe_env=()
    for key in "${names[@]}"; do probe_env+=("$key=${assigned[$key]}"); done
}

# Sets the array "env_words" to the words that give `env -i` the probe environment: the base
# environment less the names that probe_env sets, then probe_env.
env_words() {
    local word
    env_words=()
    for word in "${base_words[@]}"; do
        [[ -v assigned[${word%%=*}] ]] || env_words+=("$word")
    done
    env_words+=("${probe_env[@]}")
}

# Checks service $1 and writes its report lines, numbered $2 (see run_probes). Runs as a
# worker of its own, whose job control puts each probe in a process group of its own; its
# standard error, where the shell tells of probes ended by a signal, is not the report's.
#
# Where builtins can give the probes their environment (see probe_env_plain), the worker
# takes it on itself: the agent exports nothing of its own, and every probe variable is
# exported as one word (see export_probe_env). From there on the worker keeps what it needs in
# its positional parameters and assigns nothing until its last probe has started, so each
# probe is a fork that runs the script's bash at once. Elsewhere each probe runs it through
# `env -i`. No function that calls this may hold an array, integer or reference as a local
# variable: the export would give it the value, and the probe would not get it.
report_service() {
    set -- "$1" "$2" "$services_dir/$1/template"
    if [ -n "$start_env_plain" ] && [ -z "$base_names_arrays" ] && plain_probe_lines "$1"; then
        if cd -- "$3" >/dev/null 2>&1; then
            set -- "$@" "$agent_bash"
            # The lines in the order they are read, the program's own three last: a later
            # one wins, as it does in build_probe_env.
            export -- "${base_words[@]}" "${probe_lines[@]}" "CONFIG_PATH=$services_dir/$1/config" \
                "SERVER=${SERVER-}" "SERVICE=$1"
        else
            set -- "$@" false
        fi
        run_probes "$@"
        return
    fi
    build_probe_env "$1"
    # A template copy that cannot be entered fails its probes, as the script would fail that
    # could not start there.
    if [ -n "$probe_env_plain" ]; then
        if cd -- "$3" >/dev/null 2>&1; then
            set -- "$@" "$agent_bash"
            export_probe_env
        else
            set -- "$@" false
        fi
    else
        env_words
        set -- "$@" env -i "${env_words[@]}" "$agent_bash"
        cd -- "$3" >/dev/null 2>&1 || set -- "${@:1:3}" false
    fi
    run_probes "$@"
}

# Sets the array probe_lines to the lines of service $1's template/_default.env and then of
# its config/service.env, as plain_env_lines does, and succeeds when builtins can give a probe
# those lines just as written: plain, and no NAME one the shell or the agent keeps for itself.
# Most services' files are such; build_probe_env takes the others.
plain_probe_lines() {
    local dir=$services_dir/$1
    plain_env_lines "$dir/template/_default.env" "$dir/config/service.env" || return 1
    local IFS=$'\n' names
    names=$'\n'${probe_lines[*]%%=*}
    [[ $names != *$'\n'BASH* && $names != *$'\n'COMP_* && $names != *$'\n'COPROC* ]] || return 1
    ! kept_name "${probe_lines[@]%%=*}"
}

# Sets the array probe_lines to the lines of the files $1 and $2 (each one that is there),
# less blank lines and comments, and succeeds when each is NAME=VALUE with nothing to trim,
# unquote or expand, so that it means what read_env_file would make of it. The files are read
# whole and told all at once: a test per line would cost a service more than its probes'
# own start.
plain_env_lines() {
    local text="" more="" IFS=$'\n' nl=$'\n' ws=$' \t\r\v\f'
    # A file that fills the block is longer than any this way is for.
    if [[ -f $1 && -r $1 ]]; then
        IFS= read -r -N 65536 text <"$1" && return 1
    fi
    if [[ -f $2 && -r $2 ]]; then
        IFS= read -r -N 65536 more <"$2" && return 1
    fi
    text=$nl$text$nl$more$nl
    set -f
    # shellcheck disable=SC2206 # split on newlines, with globbing off
    probe_lines=($text)
    if [[ $text == *$nl#* ]]; then
        probe_lines=("${probe_lines[@]/#\#*/}")
        # shellcheck disable=SC2206 # the same split, which drops the emptied comments
        probe_lines=(${probe_lines[*]})
    fi
    set +f
    ((${#probe_lines[@]})) || return 0
    text=$nl${probe_lines[*]%%=*}$nl
    more=$nl${probe_lines[*]#*=}$nl
    [[ ${probe_lines[*]/*=*/} != *[!$nl]* && $text != *[!A-Za-z0-9_$nl]* &&
        $text != *${nl}[0-9$nl]* && $more != *${nl}[\"$ws]* && $more != *[$ws]$nl* &&
        $more != *[\$\\]* ]]
}

# Exports the probe environment in this worker: the base environment, then the variables of
# the service. Where one of them is named like an array of the agent's, the arrays are unset
# first (their words kept as parameters), so that it is exported as written. Elsewhere they
# stay: freeing them would cost the worker a copy of each page they are on.
export_probe_env() {
    if [ -n "$base_names_arrays" ] || kept_name "${probe_env[@]%%=*}"; then
        set -- "${base_words[@]}" "${probe_env[@]}"
        unset -v base_env base_words probe_env env_words assigned sorted probe_lines kept_names
        # shellcheck disable=SC2163 # each parameter is a NAME=VALUE word
        export -- "$@"
    else
        export -- "${base_words[@]}" "${probe_env[@]}"
    fi
}

# True when one of the names given is in kept_names: one the shell keeps for itself (less
# the prefixed ones, which shell_variables tells) or an array the agent holds while it starts
# a probe. Where this is asked, no name the shell keeps is among those given but through an
# array's name.
kept_name() {
    local name
    for name in "$@"; do
        [[ ! -v kept_names[$name] ]] || return 0
    done
    return 1
}

# Runs the probes of service $1 from its template copy $3, each script's path after the words
# $4..., side by side, and writes the service's two report lines as one message: "#", the
# number $2, the ports probe's process group ("" without one) and the two lines, joined by
# tabs. Tells the time-keeper of the probes: "+PGID[ PGID]" once they started as those process
# groups, "-PGID" once the status probe was reaped; the report ends the ports probe's watch.
# Each message is a line after a header of its kind and the length of the rest (five digits),
# written at once (shorter than a pipe's atomic size), so that workers writing side by side
# never mix them, and the time-keeper reads each in three reads rather than one per byte.
run_probes() {
    set -m
    # Each script runs by exec in a subshell: run as a command of the worker it would be given
    # the path of its bash as "_", and a lower SHLVL. Nothing is assigned before both have
    # started: the status probe's number becomes $1 ("" without one).
    if [ -f "$3/status.sh" ]; then
        (exec "${@:4}" "$3/status.sh") </dev/null >/dev/null 2>&1 &
        set -- "$!" "$@"
    else
        set -- "" "$@"
    fi
    if [ -f "$4/_ports.sh" ]; then
        coproc { exec "${@:5}" "$4/_ports.sh" </dev/null 2>/dev/null; }
        ports_pid=$COPROC_PID
        # The shell forgets a coprocess's descriptors once it ends: keep them here.
        exec {ports_fd}<&"${COPROC[0]}"
    else
        ports_pid=""
    fi
    if [ -n "$1$ports_pid" ]; then
        ports_text=$1${1:+${ports_pid:+ }}$ports_pid
        printf '+%05d%s\n' $((${#ports_text} + 1)) "$ports_text"
    fi
    # The status probe is reaped first, so that the time-keeper hears of its end at once; the
    # pipe holds what the ports probe prints meanwhile.
    health=unknown
    if [ -n "$1" ]; then
        if wait "$1"; then health=healthy; else health=unhealthy; fi
        printf -- '-%05d%s\n' $((${#1} + 1)) "$1"
    fi
    REPLY=unknown
    if [ -n "$ports_pid" ]; then
        # What the probe printed until it closed its output, less any NUL bytes, read in
        # blocks; most print one port, which needs no list made.
        REPLY=""
        while IFS= read -r -N 65536 -u "$ports_fd" ports_text; do REPLY+=$ports_text; done
        REPLY+=$ports_text
        exec {ports_fd}<&-
        wait "$ports_pid"
        ports_status=$?
        ports_text=${REPLY%$'\n'}
        if ((ports_status != 0)); then
            REPLY=unknown
        elif [[ $ports_text == [1-9]* && $ports_text != *[!0-9]* && ${#ports_text} -le 5 ]] &&
            ((ports_text <= 65535)); then
            REPLY=$ports_text
        else
            port_list "$REPLY"
        fi
    fi
    printf -v ports_text '%s\t%s\t%s_HEALTH=%s\t%s_PORTS=%s' "$3" "$ports_pid" "$2" "$health" "$2" \
        "$REPLY"
    printf '#%05d%s\n' $((${#ports_text} + 1)) "$ports_text"
}

# Sets REPLY to the port numbers (1-65535) among the comma- or blank-separated words of $1, as
# a comma-separated list, or to "unknown" when there are none.
port_list() {
    local item list="" IFS=$' \t\n,'
    local -a items=()
    set -f
    # shellcheck disable=SC2206 # split on IFS, with globbing off
    items=($1)
    set +f
    for item in "${items[@]}"; do
        if [[ $item == [0-9]* && $item != *[!0-9]* && ${#item} -le 5 ]] &&
            ((10#$item >= 1 && 10#$item <= 65535)); then
            list+="${list:+,}$((10#$item))"
        fi
    done
    REPLY=${list:-unknown}
}
# True when $1 can stand as NAME in the report's NAME_FIELD=VALUE lines.
reportable_name() {
    [ -n "$1" ] && [[ $1 != *[=[:space:][:cntrl:]\"]* ]]
}

# Keeps the probes' time and gathers the report, from the lines the workers write (see run_probes):
# "+PGID[ PGID]", "-PGID" and the numbered report lines, printed as their two lines in number order
# once every worker has reported: as many reports as the "=COUNT" line of check_services says, or
# all there are once the pipe is closed. A probe still running time_limit seconds after its start
# gets SIGTERM as a whole group, and SIGKILL two seconds later if its worker has not reaped it by
# then. Each start has a number of its own, so that a deadline never applies to a later probe that
# the system gave the same number. Probes start in turn and all have the same limit, so each list of
# deadlines is in order and only its first entry is due next.
keep_time_and_report() {
    local -a term_groups=() term_starts=() term_due=() kill_groups=() kill_starts=() kill_due=()
    local -a reports=()
    local -A watched=()
    local term_next=0 kill_next=0 starts=0 expected=-1
    local message group number read_status limit due now
    # Before bash 5, EPOCHREALTIME is no clock, whatever the environment holds.
    ((BASH_VERSINFO[0] >= 5)) || local EPOCHREALTIME=""
    # A clock of whole seconds may fall up to one short of a span it measures.
    limit=$((time_limit * 1000000))
    [ -n "${EPOCHREALTIME:-}" ] || limit=$((limit + 1000000))
    # Written out rather than in functions: this runs for every line of every worker.
    while :; do
        due=${term_due[term_next]-}
        if [ -n "${kill_due[kill_next]-}" ] && { [ -z "$due" ] || ((kill_due[kill_next] < due)); }; then
            due=${kill_due[kill_next]}
        fi
        if [ -n "$due" ]; then
            now=${EPOCHREALTIME:-}
            now=${now//[!0-9]/}
            now=${now:-$((SECONDS * 1000000))}
            if ((due <= now)); then
                signal_overdue_probes "$now"
                continue
            fi
            printf -v due '%d.%06d' $(((due - now) / 1000000)) $(((due - now) % 1000000))
            # Only the first character waits, with the deadline: a time-out in the middle of a
            # message would lose its start. A worker writes each message whole, so the rest is
            # there.
            message=""
            IFS= read -r -t "$due" -N 1 message
        else
            message=""
            IFS= read -r -N 1 message
        fi
        read_status=$?
        # A character that came as the time ran out is kept, and read on from.
        if [ -z "$message" ]; then
            ((read_status == 1)) && break
            continue
        fi
        # The length of the rest, and the rest; what is no length is passed over to the end of
        # its line.
        IFS= read -r -N 5 group || break
        if [[ $group == *[!0-9]* ]]; then
            [[ $group == *$'\n'* ]] || IFS= read -r group || break
            continue
        fi
        IFS= read -r -N "$((10#$group))" group || break
        group=${group%$'\n'}
        if [ "$message" = "#" ]; then
            number=${group%%$'\t'*}
            [[ $number != "$group" && $number != *[!0-9]* ]] || continue
            group=${group#*$'\t'}
            message=${group#*$'\t'}
            group=${group%%$'\t'*}
            # The first tab parts the two lines: a reported name holds none.
            reports[number]+=${message/$'\t'/$'\n'}$'\n'
            [[ $group == [1-9]* && $group != *[!0-9]* ]] && unset "watched[$group]"
            ((${#reports[@]} != expected)) || break
            continue
        fi
        if [ "$message" = = ]; then
            [[ $group == [0-9]* && $group != *[!0-9]* ]] && expected=$group
            ((${#reports[@]} != expected)) || break
            continue
        fi
        # Anything but "+" or "-" and process numbers is no message ("kill -- -0" would end
        # the agent's own group).
        [[ $message == [+-] && $group == [1-9]* && $group != *[!0-9\ ]* ]] || continue
        if [ "$message" = + ]; then
            now=${EPOCHREALTIME:-}
            now=${now//[!0-9]/}
            now=${now:-$((SECONDS * 1000000))}
            for group in ${group}; do
                watched[$group]=$((++starts))
                term_groups+=("$group")
                term_starts+=("$starts")
                term_due+=($((now + limit)))
            done
        else
            unset "watched[$group]"
        fi
    done
    printf '%s' "${reports[@]}"
}

# keep_time's step at the time $1: sends SIGTERM to each watched probe past its limit and
# SIGKILL to each one still watched two seconds after that.
signal_overdue_probes() {
    local group start
    while ((term_next < ${#term_due[@]} && term_due[term_next] <= $1)); do
        group=${term_groups[term_next]} start=${term_starts[term_next]}
        term_next=$((term_next + 1))
        [ "${watched[$group]-}" = "$start" ] || continue
        kill -TERM -- "-$group" 2>/dev/null
        kill_groups+=("$group")
        kill_starts+=("$start")
        kill_due+=($(($1 + 2000000)))
    done
    while ((kill_next < ${#kill_due[@]} && kill_due[kill_next] <= $1)); do
        group=${kill_groups[kill_next]} start=${kill_starts[kill_next]}
        kill_next=$((kill_next + 1))
        [ "${watched[$group]-}" = "$start" ] || continue
        kill -KILL -- "-$group" 2>/dev/null
        unset "watched[$group]"
    done
}

# Checks every reportable service, at most $max_jobs at once, numbered in service-name order;
# the workers' lines come out in the order they finish, and the count of services last. Each
# probe is a process group of its own, which the time-keeper (the agent's own shell, which
# also gathers the report) ends once it outlives STATUS_TIMEOUT, so a stuck status.sh costs its
# time-out once. Everything but the probes is done with shell builtins: a service costs its
# worker and, for each script, one fork that runs the script's bash at once, as the worker
# itself holds the probe's environment. Nothing is written.
check_services() {
    local dir name running=0 number=0
    for dir in "$services_dir"/*/; do
        [ -d "$dir" ] || continue
        dir=${dir%/}
        name=${dir##*/}
        reportable_name "$name" || continue
        # An asynchronous command expands its words in the child: the count moves on here.
        report_service "$name" "$number" 2>/dev/null &
        number=$((number + 1))
        if ((++running >= max_jobs)); then
            wait -n
            running=$((running - 1))
        fi
    done
    # The time-keeper ends once it has this many reports, each a worker's last word: its
    # workers need not have left by then, nor this shell wait for them.
    printf '=%05d%s\n' $((${#number} + 1)) "$number"
}

# Sets REPLY to $1 when it is a number from 1 to $2, else to $3.
bounded_number() {
    REPLY=$3
    if [[ $1 == [1-9]* && $1 != *[!0-9]* && ${#1} -le 5 ]] && (($1 <= $2)); then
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
    agent_bash=$BASH
    [ -n "$start_env_plain" ] || ! plain_start_environment || start_env_plain=yes
    forget_agent_variables
    base_words=()
    for key in "${!base_env[@]}"; do base_words+=("$key=${base_env[$key]}"); done
    declare -gA assigned=()
    declare -ga probe_env=() env_words=() sorted=() probe_lines=()
    # The names of shell_variables less its prefixes, and the agent's arrays, for a lookup each.
    declare -gA kept_names=([DIRSTACK]=1 [EPOCHREALTIME]=1 [EPOCHSECONDS]=1 [EUID]=1
        [FUNCNAME]=1 [FUNCNEST]=1 [GLOBIGNORE]=1 [GROUPS]=1 [HISTCMD]=1 [IFS]=1 [LINENO]=1
        [MAPFILE]=1 [OPTARG]=1 [OPTERR]=1 [OPTIND]=1 [PIPESTATUS]=1 [POSIXLY_CORRECT]=1 [PPID]=1
        [PS4]=1 [RANDOM]=1 [REPLY]=1 [SECONDS]=1 [SHELLOPTS]=1 [SRANDOM]=1 [TMOUT]=1 [UID]=1
        [_]=1 [base_env]=1 [base_words]=1 [probe_env]=1 [env_words]=1 [assigned]=1 [sorted]=1
        [probe_lines]=1 [kept_names]=1)
    base_names_arrays=""
    if kept_name "${!base_env[@]}"; then base_names_arrays=yes; fi
    # The time-keeper is this shell itself, the last command of the pipeline.
    shopt -s lastpipe
    check_services | keep_time_and_report
}

main "$@"
