// The operator's editor: which one (VELMORA_EDITOR, VISUAL, EDITOR, else nano -w) and the
// argument vector that hands a file to it (sessions hands the process over).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora {

// Looks an environment variable up: its value, or nullptr when it is not set.
using env_lookup = std::function<const char*(const char*)>;

// Returns the words of `text` split at blanks, as a shell splits a simple command but without
// any expansion: single quotes keep everything, double quotes keep everything but a
// backslash before " or \, and a backslash outside quotes keeps the next byte.
std::vector<std::string> split_command_words(const std::string& text);

// Returns the editor command: the words of the first of VELMORA_EDITOR, VISUAL and EDITOR that
// holds a word, otherwise {"nano", "-w"}.
std::vector<std::string> choose_editor(const env_lookup& lookup);

// Returns the argument vector that has bash start `editor` on `path` and print `message` on
// standard output when it ends; an editor bash cannot find as a program makes bash print
// "Error: Could not start the editor: NAME" and exit 1. Neither the path, the message nor the
// editor's words are shell text: each is one argument.
std::vector<std::string> editor_argv(const std::vector<std::string>& editor,
                                     const std::string& path, const std::string& message);

}  // namespace velmora
