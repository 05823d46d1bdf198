// The operator's editor: which one (VELMORA_EDITOR, VISUAL, EDITOR, else the system's
// sensible-editor or editor, else nano -w) and the argument vector that hands a file to it
// (sessions hands the process over).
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

// Tells whether a program of that name is found on PATH.
using program_lookup = std::function<bool(const std::string&)>;

// The editor to run and what to say when it cannot be started.
struct editor_choice {
    std::vector<std::string> words;
    std::string failure;  // the text after "Error: "
};

// Returns the words of the first of VELMORA_EDITOR, VISUAL and EDITOR that holds a word
// (failure "Could not start the editor: PROGRAM"); otherwise the first of the system's
// choices, sensible-editor and editor, that `found` finds, else {"nano", "-w"} (failure
// "Could not start an editor: set VELMORA_EDITOR, VISUAL or EDITOR").
editor_choice choose_editor(const env_lookup& lookup, const program_lookup& found);

// Returns the argument vector that has bash start the chosen editor on `path` and print
// `message` on standard output when it ends well; an editor bash cannot find as a program
// makes bash print "Error: " + the choice's failure and exit 1, an editor that fails makes it
// exit 1. Neither the path, the message nor the editor's words are shell text: each is one
// argument.
std::vector<std::string> editor_argv(const editor_choice& editor, const std::string& path,
                                     const std::string& message);

}  // namespace velmora
