// The help text, printed from the command table's help lines.
#pragma once

#include "command_table.h"

namespace velmora {

// Prints the help of `table` on standard output: the shorter one while no config directory is
// registered.
void print_help(const command_table& table);

}  // namespace velmora
