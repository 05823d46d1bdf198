// `init DIR`: registering a local config directory, and the README placed in a new one.
#pragma once

#include <string>

namespace velmora {

// Registers `dir` as a local config directory, saves the user configuration and writes the
// README into the directory; returns the exit status (1 after a message). REQUIRES: `dir` is
// not empty.
int init_config_directory(const std::string& dir);

// Returns the README text of a local config directory (without the final newline).
std::string local_config_dir_readme();

}  // namespace velmora
