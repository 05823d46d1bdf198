# bash completion for velmora: the program itself answers which words may come next.
# shellcheck shell=bash

# Sets the variable named $1 to $2 escaped for the shell. %q writes bytes that are no text in
# the locale as $'\NNN', which readline would insert as those letters: such a word gets a
# backslash before each character instead.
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

# Splits TEXT into words as the shell reads them, quotes and backslashes removed and nothing
# expanded. Sets _velmora_words (the last one is the word being completed, maybe empty),
# _velmora_quote (the quote still open at the end: ', " or nothing) and _velmora_raw (the last
# word as typed). Works on bytes, as COMP_POINT counts them.
_velmora_split() {
    local LC_ALL=C
    local text=$1 word="" quote="" in_word=0 c i
    local start=0
    # Without quotes or backslashes the line splits at blanks alone: the shell's own split
    # does that at once, where the loop below would take each character in turn.
    if [[ $text != *[\'\"\\]* ]]; then
        local - IFS=$' \t'
        set -f
        # shellcheck disable=SC2206 # the split is meant, and globbing is off
        _velmora_words=($text)
        _velmora_quote=""
        if [[ -z $text || $text == *[[:blank:]] ]]; then
            _velmora_words+=("")
            _velmora_raw=""
        else
            _velmora_raw=${_velmora_words[-1]}
        fi
        return 0
    fi
    _velmora_words=()
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [ "$quote" = "'" ]; then
            if [ "$c" = "'" ]; then quote=""; else word+=$c; fi
        elif [ "$quote" = '"' ]; then
            if [ "$c" = '"' ]; then
                quote=""
            elif [ "$c" = "\\" ] && [[ ${text:i+1:1} == [\"\\\$\`] ]]; then
                word+=${text:i+1:1}
                i=$((i + 1))
            else
                word+=$c
            fi
        elif [[ $c == [[:blank:]] ]]; then
            if ((in_word)); then
                _velmora_words+=("$word")
                word="" in_word=0
            fi
        else
            if ((!in_word)); then
                in_word=1 start=$i
            fi
            case $c in
                "'" | '"') quote=$c ;;
                "\\")
                    word+=${text:i+1:1}
                    i=$((i + 1))
                    ;;
                *) word+=$c ;;
            esac
        fi
    done
    ((in_word)) || start=${#text}
    _velmora_words+=("$word")
    _velmora_quote=$quote
    _velmora_raw=${text:start}
}

# Sets _velmora_inserted to NAME as it must be inserted to read back as itself: inside the
# quote still open, or escaped. PREFIX is the part of the word that bash does not replace (the
# text before a ':' or '=' that split the word for bash), left out.
_velmora_insertion() {
    local name=$1 quote=$2 prefix=$3 quoted
    case $quote in
        "'") _velmora_inserted=${name//\'/\'\\\'\'} ;;
        '"')
            quoted=${name//\\/\\\\}
            quoted=${quoted//\"/\\\"}
            quoted=${quoted//\$/\\\$}
            _velmora_inserted=${quoted//\`/\\\`}
            ;;
        *)
            _velmora_escape quoted "$name"
            _velmora_inserted=${quoted#"$prefix"}
            ;;
    esac
}

# Succeeds when the caller's variable `output` holds only ASCII letters, digits, newlines and
# ._@%+-, which read back as themselves unquoted. The text is not passed as an argument: bash
# takes milliseconds to pass the thousands of lines of a large fleet to a function.
_velmora_plain_lines() {
    local LC_ALL=C other=$'[^A-Za-z0-9._@%+\n-]'
    # A search for one other character: a pattern with * or an anchored expression that must
    # match the whole text take many times longer on such a text.
    ! [[ $output =~ $other ]]
}

_velmora() {
    _velmora_split "${COMP_LINE:0:COMP_POINT}"
    local -a typed=("${_velmora_words[@]:1:${#_velmora_words[@]}-2}")
    local cur=${_velmora_words[-1]} quote=$_velmora_quote
    COMPREPLY=()
    # The directory operands complete as directories, quoted by readline itself.
    if [ "${#typed[@]}" -eq 1 ]; then
        case ${typed[0]} in
            init | hash)
                compopt -o dirnames 2>/dev/null
                return 0
                ;;
        esac
    fi
    local output line
    # Groups and options are offered once their first character is typed.
    local -a current=()
    [[ $cur == [@-]* ]] && current=("--current=$cur")
    # Messages about servers the scan cannot read are not candidates. The redirection stands
    # outside the substitution: with none inside, bash runs the program in the substitution's
    # own process instead of starting one more.
    {
        output=$("${_velmora_words[0]}" autocomplete "${current[@]}" "${typed[@]}")
    } 2>/dev/null || return 0
    # What bash replaces is only the end of the word when a ':' or '=' split it for bash.
    local prefix="" fragment=${COMP_WORDS[COMP_CWORD]}
    if [ -z "$quote" ] && [ "$_velmora_raw" != "$fragment" ]; then
        prefix=${_velmora_raw%"$fragment"}
        # readline replaces a word that an "@" split from the "@" on.
        prefix=${prefix%@}
    fi
    # Candidates of letters, digits and ._@%+- read back as themselves: a large fleet offers
    # thousands, taken here without a function call for each.
    if [ -z "$quote" ] && [ -z "$prefix" ] && _velmora_plain_lines; then
        # Split at newlines alone; none of those characters is special to globbing.
        local IFS=$'\n'
        # shellcheck disable=SC2206 # the split is meant, and nothing can glob
        COMPREPLY=($output)
        if [ -n "$cur" ]; then
            local -a offered=("${COMPREPLY[@]}")
            COMPREPLY=()
            for line in "${offered[@]}"; do
                [[ $line == "$cur"* ]] && COMPREPLY+=("$line")
            done
        fi
        return 0
    fi
    # Plain prefix matching: compgen would expand the candidates.
    while IFS= read -r line; do
        if [ -n "$line" ] && [[ $line == "$cur"* ]]; then
            _velmora_insertion "$line" "$quote" "$prefix"
            COMPREPLY+=("$_velmora_inserted")
        fi
    done <<<"$output"
}

complete -F _velmora velmora
