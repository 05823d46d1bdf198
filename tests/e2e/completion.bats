#!/usr/bin/env bats
# The completion scripts in real interactive shells (bash, zsh and fish): keys are typed into
# a terminal (tmux), Tab is pressed, and the whole screen is compared.

load helpers

# The server.env of every server here: completion never reaches a server.
SERVER_ENV=(SSH_HOST=host.example SSH_USER=op SSH_PORT=22 VELMORA_DIR=/srv/velmora)

setup() {
    command -v tmux >/dev/null || skip "tmux is not installed"
    velmora_setup
    local sys=$VELMORA_SYSTEM_TEMPLATES
    mkdir -p "$sys/web/example" "$sys/db/example"
    touch "$sys/web/install.sh" "$sys/web/status.sh" "$sys/db/install.sh" "$sys/db/backup.sh"
    init_config
    write_server "$CFG" alpha "${SERVER_ENV[@]}"
    write_server "$CFG" beta "${SERVER_ENV[@]}"
    add_service alpha shop web
    add_service alpha cart db
    # Both make the scans print errors and warnings; none of it may reach the screen.
    add_service alpha broken gone
    mkdir -p "$CFG/servers/ghost"
    mkdir -p "$CFG/backups"
    touch "$CFG/backups/alpha-_-web-_-shop-_-2025-03-07_14-05-09.tgz" \
        "$CFG/backups/beta-_-web-_-blog-_-2025-01-01_00-00-00.tgz" \
        "$CFG/backups/alpha-_-db-_-cart-_-2025-03-07_14-05-09.tgz"

    mkdir -p "$TEST_ROOT/bin"
    ln -s "$(realpath "$VELMORA_BIN")" "$TEST_ROOT/bin/velmora"
    RC=$TEST_ROOT/bashrc
    cat >"$RC" <<EOF
PS1='P> '
export HOME='$HOME' PATH='$TEST_ROOT/bin':"\$PATH" VELMORA_SYSTEM_TEMPLATES='$sys'
bind 'set show-all-if-ambiguous on'
bind 'set completion-display-width 0'
bind 'set page-completions off'
bind 'set completion-query-items 0'
bind 'set bell-style none'
source '$VELMORA_SOURCE/completion/velmora.bash'
EOF
    ZDOT=$TEST_ROOT/zdot
    mkdir -p "$ZDOT"
    cat >"$ZDOT/.zshrc" <<EOF
PS1='P> '
export HOME='$HOME' PATH='$TEST_ROOT/bin':"\$PATH" VELMORA_SYSTEM_TEMPLATES='$sys'
fpath=('$VELMORA_SOURCE/completion' \$fpath)
autoload -Uz compinit && compinit -u -D
EOF
    FISH_INIT="function fish_prompt; echo -n 'P> '; end; source '$VELMORA_SOURCE/completion/velmora.fish'"
    SOCK=$TEST_ROOT/tmux.sock
}

teardown() {
    if [ -S "${SOCK:-}" ]; then
        tmux -S "$SOCK" kill-server 2>/dev/null || true
    fi
    velmora_teardown
}

# Points SOCK at a socket no tmux server has used yet: a server told to stop may still hold
# its socket for a moment, and the next session must not reach the one that is going away.
new_tmux_socket() {
    tmux_sessions=$((${tmux_sessions:-0} + 1))
    SOCK=$TEST_ROOT/tmux-$tmux_sessions.sock
}

# Returns once the pane's text, with trailing empty lines dropped, satisfies the test in $1
# (a glob for its last line); fails after ten seconds.
wait_for_last_line() {
    local i last
    for ((i = 0; i < 200; i++)); do
        screen=$(tmux -S "$SOCK" capture-pane -p -J)
        last=$(printf '%s\n' "$screen" | sed '/^$/d' | tail -n 1)
        # shellcheck disable=SC2053 # $1 is a glob
        [[ $last == $1 ]] && return 0
        sleep 0.05
    done
    printf 'timed out; screen:\n%s\n' "$screen" >&2
    return 1
}

# Types TEXT into a fresh interactive bash and presses Tab once, then types a marker; sets
# $screen to everything on the screen once the marker shows the Tab has been handled.
press_tab_after() {
    new_tmux_socket
    tmux -S "$SOCK" new-session -d -x 200 -y 50 -c "$TEST_ROOT" \
        "env INPUTRC=/dev/null bash --noprofile --rcfile '$RC' -i"
    wait_for_last_line 'P>*'
    tmux -S "$SOCK" send-keys -l "$1"
    tmux -S "$SOCK" send-keys Tab
    tmux -S "$SOCK" send-keys -l '@@'
    wait_for_last_line '*@@'
    # The terminal keeps no trailing blanks.
    screen=$(printf '%s\n' "$screen" | sed -e 's/ *$//' -e '/^$/d')
    tmux -S "$SOCK" kill-server
}

@test "a unique command is completed in place" {
    press_tab_after "velmora ins"
    expect_equal "$screen" "P> velmora install @@"
}

@test "each position offers its candidates, and nothing from standard error" {
    # Typed text | candidates listed, one per line.
    local cases=(
        "velmora install |alpha
beta"
        "velmora install alpha |cart
shop"
        "velmora create-service alpha |db
web"
        "velmora restore alpha shop |alpha-_-web-_-shop-_-2025-03-07_14-05-09.tgz
beta-_-web-_-blog-_-2025-01-01_00-00-00.tgz"
    )
    local case typed listed
    for case in "${cases[@]}"; do
        typed=${case%%|*}
        listed=${case#*|}
        press_tab_after "$typed"
        expect_equal "$screen" "P> ${typed% }
$listed
P> $typed@@"
    done
}

@test "the word being typed filters the candidates" {
    press_tab_after "velmora restore alpha shop be"
    expect_equal "$screen" "P> velmora restore alpha shop beta-_-web-_-blog-_-2025-01-01_00-00-00.tgz @@"
    press_tab_after "velmora install alpha c"
    expect_equal "$screen" "P> velmora install alpha cart @@"
}

@test "a candidate is inserted as text, never expanded" {
    # A directory name is the operator's, but completion must not run what it spells.
    # shellcheck disable=SC2016 # the name is meant literally
    write_server "$CFG" 'x$(touch pwned)' "${SERVER_ENV[@]}"
    press_tab_after "velmora install x"
    # shellcheck disable=SC2016
    expect_equal "$screen" 'P> velmora install x\$\(touch\ pwned\) @@'
    [ ! -e "$HOME/pwned" ]
    [ ! -e "$TEST_ROOT/pwned" ]
}

# --- every shell ----------------------------------------------------------------------------

# Prints the command line that starts SHELL interactively with velmora's completion loaded.
shell_command() {
    case $1 in
        bash) printf '%s' "env INPUTRC=/dev/null bash --noprofile --rcfile '$RC' -i" ;;
        zsh) printf '%s' "env ZDOTDIR='$ZDOT' zsh -i" ;;
        fish)
            printf '%s' "env XDG_CONFIG_HOME='$TEST_ROOT/fishcfg' XDG_DATA_HOME='$TEST_ROOT/fishdata'" \
                " HOME='$HOME' PATH='$TEST_ROOT/bin':\"\$PATH\"" \
                " VELMORA_SYSTEM_TEMPLATES='$VELMORA_SYSTEM_TEMPLATES'" \
                " fish --no-config -C \"$FISH_INIT\""
            ;;
    esac
}

# Skips the test unless SHELL is installed.
need_shell() {
    command -v "$1" >/dev/null || skip "$1 is not installed"
}

# Starts SHELL in a fresh tmux session and waits for its prompt.
start_shell() {
    new_tmux_socket
    tmux -S "$SOCK" new-session -d -x 200 -y 50 -c "$TEST_ROOT" "$(shell_command "$1")"
    wait_for_last_line 'P>*'
}

# Types TEXT into a fresh SHELL, presses Tab TABS times, then types a marker; sets $screen to
# the first line once the marker shows the keys have been handled.
line_after_tabs() {
    local shell=$1 text=$2 tabs=$3 i
    start_shell "$shell"
    tmux -S "$SOCK" send-keys -l "$text"
    for ((i = 0; i < tabs; i++)); do
        tmux -S "$SOCK" send-keys Tab
    done
    tmux -S "$SOCK" send-keys -l '@@'
    wait_for_last_line '*@@*'
    screen=$(printf '%s\n' "$screen" | sed -e 's/ *$//' -e '/^$/d' | head -n 1)
    tmux -S "$SOCK" kill-server
}

# Types TEXT into a fresh SHELL and presses Tab; passes once the screen, trailing blanks and
# empty lines dropped, is EXPECTED, and fails showing it after ten seconds.
expect_screen_after_tab() {
    local shell=$1 text=$2 expected=$3 i
    start_shell "$shell"
    tmux -S "$SOCK" send-keys -l "$text"
    tmux -S "$SOCK" send-keys Tab
    for ((i = 0; i < 200; i++)); do
        screen=$(tmux -S "$SOCK" capture-pane -p -J | sed -e 's/ *$//' -e '/^$/d')
        [ "$screen" = "$expected" ] && break
        sleep 0.05
    done
    tmux -S "$SOCK" kill-server
    expect_equal "$screen" "$expected"
}

# Servers and services whose names hold a blank, quotes, "$" or ":"; each server has one
# service, so each completes in place.
add_awkward_names() {
    # shellcheck disable=SC2016 # the names are meant literally
    local names=('x y|in side' 'd$x|p$q' 'say"hi|o"k' "it's|don't" 'k:v|c:d') pair
    for pair in "${names[@]}"; do
        write_server "$CFG" "${pair%%|*}" "${SERVER_ENV[@]}"
        add_service "${pair%%|*}" "${pair#*|}" web
    done
}

# Typed text | Tab presses | the line afterwards, up to the marker: the same in every shell.
# Words the completion inserted itself must complete at the next position too.
# shellcheck disable=SC2016 # the texts are meant literally
completion_cases=(
    'velmora ins|1|velmora install '
    'velmora install x|1|velmora install x\ y '
    'velmora install x|2|velmora install x\ y in\ side '
    'velmora install x\ y |1|velmora install x\ y in\ side '
    "velmora install 'x y' |1|velmora install 'x y' in\\ side "
    'velmora install "x y" |1|velmora install "x y" in\ side '
    "velmora install 'x|1|velmora install 'x y' "
    'velmora install d|2|velmora install d\$x p\$q '
    "velmora install 'd\$x' |1|velmora install 'd\$x' p\\\$q "
    'velmora install s|2|velmora install say\"hi o\"k '
    "velmora install i|2|velmora install it\\'s don\\'t "
    'velmora install k|2|velmora install k:v c:d '
    'velmora install alpha c|1|velmora install alpha cart '
    'velmora restore alpha shop be|1|velmora restore alpha shop beta-_-web-_-blog-_-2025-01-01_00-00-00.tgz '
    'velmora init sys|1|velmora init system-templates/'
    'velmora hash bi|1|velmora hash bin/'
    'velmora init bashr|1|velmora init bashr'
    'velmora install nosuch |1|velmora install nosuch '
    'velmora install @w|1|velmora install @web '
    'velmora install @a|1|velmora install @all '
    'velmora install --d|1|velmora install --diff '
    'velmora install --diff alpha c|1|velmora install --diff alpha cart '
    'velmora install --parallel 4 alpha c|1|velmora install --parallel 4 alpha cart '
    'velmora templates --h|1|velmora templates --help '
    'velmora list --pl|1|velmora list --plain '
    'velmora list --so|1|velmora list --sort '
    'velmora restore --y|1|velmora restore --yes '
)

# Runs every completion case in SHELL.
check_completion_cases() {
    add_awkward_names
    put "$CFG/groups/web" <<<"alpha"
    local case text tabs expected
    for case in "${completion_cases[@]}"; do
        IFS='|' read -r text tabs expected <<<"$case"
        line_after_tabs "$1" "$text" "$tabs"
        expect_equal "$screen" "P> $expected@@"
    done
}

@test "bash: blanks, quotes, \$ and : in names, its own insertions, and directories for init and hash" {
    check_completion_cases bash
}

@test "zsh: the same candidates, inserted the same way" {
    need_shell zsh
    check_completion_cases zsh
}

@test "fish: the same candidates, inserted the same way" {
    need_shell fish
    check_completion_cases fish
}

@test "zsh and fish list the candidates of each position, and nothing from standard error" {
    need_shell zsh
    need_shell fish
    # Shell | typed text | the lines under it (each shell lays out its own columns).
    local cases=(
        "zsh|velmora install |alpha  beta"
        "zsh|velmora install alpha |cart  shop"
        "zsh|velmora create-service alpha |db   web"
        "fish|velmora install |alpha  beta"
        "fish|velmora install alpha |cart  shop"
        "fish|velmora create-service alpha |db  web"
    )
    local case shell text listed
    for case in "${cases[@]}"; do
        IFS='|' read -r shell text listed <<<"$case"
        expect_screen_after_tab "$shell" "$text" "P> ${text% }
$listed"
    done
}
