// The README text placed in a new local config directory.
#pragma once

#include <string>

namespace velmora {

// Returns the README text of a local config directory (without the final newline).
std::string local_config_dir_readme();

// Writes the README text and a newline to `path` when nothing exists there.
void create_readme_local_config_dir(const std::string& path);

}  // namespace velmora
