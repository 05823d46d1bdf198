// The editor runs under bash so that the reminder is printed once it closes; bash gets a fixed
// script and everything else as positional arguments.
#include "editor.h"

#include <utility>

namespace velmora {

namespace {

// $1 the message, $2 the failure text, $3 the editor's program, then its arguments and the
// path. type -P finds only a program on PATH (or an executable file named with a slash),
// never a builtin or a function, and that program is what runs. An editor that fails (vim's
// :cq) has not saved what the reminder is about.
const char* const kEditorScript =
    "editor=$(type -P -- \"$3\") || {\n"
    "    printf 'Error: %s\\n' \"$2\" >&2\n"
    "    exit 1\n"
    "}\n"
    "\"$editor\" \"${@:4}\" || exit 1\n"
    "printf '%s\\n' \"$1\"\n";

// Debian's alternatives for the user's chosen editor, in the order its own tools try them.
const char* const kSystemEditors[] = {"sensible-editor", "editor"};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Appends to `word` the quoted text that starts after the quote at `pos`; returns the
// position after the closing quote (or the end of an unclosed quote).
std::size_t read_quoted(const std::string& text, std::size_t pos, std::string& word) {
    const char quote = text[pos++];
    while (pos < text.size() && text[pos] != quote) {
        if (quote == '"' && text[pos] == '\\' && pos + 1 < text.size() &&
            (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
            ++pos;
        }
        word += text[pos++];
    }
    return pos < text.size() ? pos + 1 : pos;
}

}  // namespace

std::vector<std::string> split_command_words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_blank(text[pos])) {
            ++pos;
            continue;
        }
        std::string word;
        while (pos < text.size() && !is_blank(text[pos])) {
            if (text[pos] == '\'' || text[pos] == '"') {
                pos = read_quoted(text, pos, word);
            } else if (text[pos] == '\\' && pos + 1 < text.size()) {
                word += text[pos + 1];
                pos += 2;
            } else {
                word += text[pos++];
            }
        }
        words.push_back(word);
    }
    return words;
}

editor_choice choose_editor(const env_lookup& lookup, const program_lookup& found) {
    for (const char* name : {"VELMORA_EDITOR", "VISUAL", "EDITOR"}) {
        const char* value = lookup(name);
        if (value == nullptr) {
            continue;
        }
        std::vector<std::string> words = split_command_words(value);
        if (!words.empty()) {
            const std::string program = words.front();
            return {std::move(words), "Could not start the editor: " + program};
        }
    }
    const std::string unset = "Could not start an editor: set VELMORA_EDITOR, VISUAL or EDITOR";
    for (const char* program : kSystemEditors) {
        if (found(program)) {
            return {{program}, unset};
        }
    }
    return {{"nano", "-w"}, unset};
}

std::vector<std::string> editor_argv(const editor_choice& editor, const std::string& path,
                                     const std::string& message) {
    std::vector<std::string> argv = {"bash",    "-c",    kEditorScript,
                                     "velmora", message, editor.failure};
    argv.insert(argv.end(), editor.words.begin(), editor.words.end());
    argv.push_back(path);
    return argv;
}

}  // namespace velmora
