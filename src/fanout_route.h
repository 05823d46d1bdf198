// Where a command line whose target may name many servers goes: one server's run, or the run
// over many.
#pragma once

#include <functional>

#include "command_table.h"

namespace velmora {

// Returns true when the row runs `args` on the server of its first operand and that operand
// is written as a group, a list or a pattern (a target that may name many servers).
bool names_many_servers(const command_row& row, const args_t& args);

// Runs the command line `line` (options of the run over many still in it) over the servers
// its target names, or, when the target is one server's exact name, hands the line without
// those options to `single`. Returns the exit status; 1 after an "Error: " line when the
// target or an option is wrong or the command would fail on every server alike.
int run_on_target(const command_row& row, command_line line, bool json,
                  const std::function<int(const command_line&)>& single);

}  // namespace velmora
