// The commands that take the whole command line: init, backup, restore.
#pragma once

#include <string>
#include <vector>

namespace velmora::main_commands {

// Separator of the pieces of a backup file name.
inline const std::string magic_string = "-_-";

// `init DIR`; returns the exit status.
int init(const std::vector<std::string>& args);
// `backup SERVER SERVICE`; returns the exit status. `silent` prints errors only.
int backup(const std::vector<std::string>& args, bool silent);
// `restore SERVER SERVICE FILE`; returns the exit status.
int restore(const std::vector<std::string>& args, bool silent);
// True when `name` holds the separator and so would break backup file names.
bool name_breaks_backups(const std::string& name);

}  // namespace velmora::main_commands
