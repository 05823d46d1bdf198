#include "readmes.h"
namespace velmora {
std::string local_config_dir_readme() { return {}; }
void create_readme_local_config_dir(const std::string&) {}
}  // namespace velmora
