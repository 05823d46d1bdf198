// Answers bash completion queries: candidates for the next word, one per line.
#pragma once

#include "command_table.h"

namespace velmora {

// `args` is the whole command line: program, "autocomplete", then the words typed so far;
// `table` says what each command's operands name.
void autocomplete(const args_t& args, const command_table& table);

}  // namespace velmora
