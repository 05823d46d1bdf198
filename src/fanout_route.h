// Where a command line whose target may name many servers goes: one server's run, or the run
// over many.
#pragma once

#include <functional>

#include "command_table.h"

namespace velmora {

// Returns true when the row runs `args` on the server of its first operand and that operand
// is written as a group, a list or a pattern (a target that may name many servers).
bool names_many_servers(const command_row& row, const command_line& line);

// Runs the command line `line` over the servers its target names, each server's run given
// the same words and options but those of the run over many, or, when the target is one
// server's exact name, hands the line to `single`. Returns the exit status; 1 after an "Error: "
// line when the target or an option is wrong or the command would fail on every server alike.
int run_on_target(const command_row& row, command_line line, bool json,
                  const std::function<int(const command_line&)>& single);

}  // namespace velmora
