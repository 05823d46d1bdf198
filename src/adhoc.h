// An ad-hoc command: `ssh SERVER -- COMMAND [ARG...]` runs one command line on a server, its
// output and exit status as they are.
#pragma once

#include <string>

#include "command_table.h"

namespace velmora {

// Returns true when `args` is an ad-hoc command line: `ssh`, an operand, `--`, words.
bool is_adhoc_command(const args_t& args);

// Returns the command line of an ad-hoc command: its words after `--`, joined by spaces as
// ssh joins them; the server's shell reads it.
std::string adhoc_line(const args_t& args);

// Runs the ad-hoc command of `args` on `server`; returns its exit status (ssh's 255 when it
// could not reach the server), 1 after an "Error: " line when there is no command, or when
// the server is not found or its server.env is invalid.
int run_adhoc(const std::string& server, const args_t& args);

}  // namespace velmora
