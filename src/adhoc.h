// An ad-hoc command: `ssh SERVER -- COMMAND [ARG...]` runs one command line on a server, its
// output and exit status as they are.
#pragma once

#include <string>

#include "command_table.h"

namespace velmora {

// The index in a command line's words of an ad-hoc command's first word: ssh TARGET -- WORD.
inline constexpr std::size_t kAdhocWordsAt = 3;

// Returns true when `line` (its options taken out) is an ad-hoc command line: `ssh`, one
// operand, then a lone `--`.
bool is_adhoc_command(const command_line& line);

// Returns the command line of an ad-hoc command: its words after `--`, joined by spaces as
// ssh joins them; the server's shell reads it.
std::string adhoc_line(const command_line& line);

// Runs the ad-hoc command of `line` on `server`; returns its exit status (ssh's 255 when it
// could not reach the server), 1 after an "Error: " line when there is no command, or when
// the server is not found or its server.env is invalid.
int run_adhoc(const std::string& server, const command_line& line);

}  // namespace velmora
