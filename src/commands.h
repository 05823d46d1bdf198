// The table of command words: help, dispatch, the template-command path's own words and
// completion's first word all read it.
#pragma once

#include <string>
#include <vector>

namespace velmora::commands {

using args_t = std::vector<std::string>;

// Runs a command that comes before the configuration check (help, init); returns its exit
// status, or -1 when `args[1]` is none of them.
int run_unconfigured(const args_t& args);
// Runs the command `args[1]` of an initialised configuration; returns the exit status.
int run_configured(const args_t& args);
// Returns true when the command word `word` has a JSON form (--json).
bool takes_json(const std::string& word);
// Runs the JSON form of `args[1]` (REQUIRES: takes_json): nothing else goes to standard
// output; returns the exit status.
int run_json(const args_t& args);
// Prints the help (the shorter one while no config directory is registered).
void print_help();
// Returns the words completion offers for the command word.
std::vector<std::string> completion_words(bool configured);

}  // namespace velmora::commands
