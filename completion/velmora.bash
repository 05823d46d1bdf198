# bash completion for velmora: the program itself answers which words may come next.
# shellcheck shell=bash

_velmora() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local -a typed=("${COMP_WORDS[@]:1:COMP_CWORD-1}")
    local output line quoted words=""
    # Messages about servers the scan cannot read are not candidates.
    output=$("${COMP_WORDS[0]}" autocomplete "${typed[@]}" 2>/dev/null) || return 0
    # compgen expands its word list (command substitution included): escape each candidate,
    # so that a directory name is only ever text.
    while IFS= read -r line; do
        if [ -n "$line" ]; then
            printf -v quoted '%q' "$line"
            words+=$quoted$'\n'
        fi
    done <<<"$output"
    local -a matches
    mapfile -t matches < <(IFS=$'\n' compgen -W "$words" -- "$cur")
    # What is inserted must read back as the same word.
    COMPREPLY=()
    for line in "${matches[@]}"; do
        printf -v quoted '%q' "$line"
        COMPREPLY+=("$quoted")
    done
}

complete -F _velmora velmora
