// The command table: one row per command, read by the dispatch, the help, the
// template-command path and completion.
#pragma once

#include "command_table.h"

namespace velmora::commands {

// Returns every row, in the order the help prints their lines.
const command_table& table();

}  // namespace velmora::commands
