# bash completion for velmora: the program itself answers which words may come next.
# shellcheck shell=bash

# Sets the variable named $1 to $2 escaped for the shell. %q writes bytes that are no text in
# the locale as $'\NNN', which compgen does not decode and readline would insert as those
# letters: such a word gets a backslash before each character instead.
_velmora_escape() {
    local word=$2 escaped i
    printf -v escaped '%q' "$word"
    if [[ $escaped == \$\'* ]]; then
        escaped=""
        for ((i = 0; i < ${#word}; i++)); do
            escaped+="\\${word:i:1}"
        done
    fi
    printf -v "$1" '%s' "$escaped"
}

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
            _velmora_escape quoted "$line"
            words+=$quoted$'\n'
        fi
    done <<<"$output"
    local -a matches
    mapfile -t matches < <(IFS=$'\n' compgen -W "$words" -- "$cur")
    # What is inserted must read back as the same word.
    COMPREPLY=()
    for line in "${matches[@]}"; do
        _velmora_escape quoted "$line"
        COMPREPLY+=("$quoted")
    done
}

complete -F _velmora velmora
