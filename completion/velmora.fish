# fish completion for velmora: the program itself answers which words may come next.

# Prints the candidates for the token being completed: directories after init and hash,
# otherwise what `velmora autocomplete` answers for the tokens before it.
function __velmora_candidates
    # The tokens before the cursor's one, their quoting removed, nothing expanded.
    set -l typed (commandline -opc)
    set -l program $typed[1]
    set -e typed[1]
    if test (count $typed) -eq 1; and contains -- $typed[1] init hash
        __fish_complete_directories (commandline -ct) ''
        return
    end
    # Groups and options are offered once their first character is typed.
    set -l current
    set -l word (commandline -ct)
    if string match -q -r -- '^[@-]' $word
        set current "--current=$word"
    end
    # Messages about servers the scan cannot read are not candidates.
    $program autocomplete $current $typed 2>/dev/null
end

# fish quotes each candidate as it inserts it, so a name is only ever text.
complete -c velmora -f -a '(__velmora_candidates)'
