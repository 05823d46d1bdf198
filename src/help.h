// The help text, printed from the command table's help lines.
#pragma once

#include <string>

#include "command_table.h"

namespace velmora {

// Prints the help of `table` on standard output: the shorter one while no config directory is
// registered.
void print_help(const command_table& table);
// Prints the usage of `row` typed as `word` on standard output: its operands, what it does,
// what a target may be when it takes one, and every option it takes.
void print_usage(const command_row& row, const std::string& word);

}  // namespace velmora
