// The editor runs under bash so that the reminder is printed once it closes; bash gets a fixed
// script and everything else as positional arguments.
#include "editor.h"

namespace velmora {

namespace {

// $1 the message, $2 the editor's program, then its arguments and the path. type -P finds
// only a program on PATH (or an executable file named with a slash), never a builtin or a
// function, and that program is what runs.
const char* const kEditorScript =
    "editor=$(type -P -- \"$2\") || {\n"
    "    printf 'Error: Could not start the editor: %s\\n' \"$2\" >&2\n"
    "    exit 1\n"
    "}\n"
    "\"$editor\" \"${@:3}\"\n"
    "printf '%s\\n' \"$1\"\n";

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

std::vector<std::string> choose_editor(const env_lookup& lookup) {
    for (const char* name : {"VELMORA_EDITOR", "VISUAL", "EDITOR"}) {
        const char* value = lookup(name);
        if (value == nullptr) {
            continue;
        }
        std::vector<std::string> words = split_command_words(value);
        if (!words.empty()) {
            return words;
        }
    }
    return {"nano", "-w"};
}

std::vector<std::string> editor_argv(const std::vector<std::string>& editor,
                                     const std::string& path, const std::string& message) {
    std::vector<std::string> argv = {"bash", "-c", kEditorScript, "velmora", message};
    argv.insert(argv.end(), editor.begin(), editor.end());
    argv.push_back(path);
    return argv;
}

}  // namespace velmora
