// The commands that take the whole command line: init, backup, restore.
#pragma once

#include <string>
#include <vector>

#include "backups.h"

namespace velmora::main_commands {

// The backup file name scheme lives with the backups; these are its names on the command side.
using backups::magic_string;
using backups::name_breaks_backups;

// `init DIR`; returns the exit status.
int init(const std::vector<std::string>& args);
// `backup SERVER SERVICE`; returns the exit status. `silent` prints errors only.
int backup(const std::vector<std::string>& args, bool silent);
// `restore SERVER SERVICE FILE`; returns the exit status.
int restore(const std::vector<std::string>& args, bool silent);

}  // namespace velmora::main_commands
