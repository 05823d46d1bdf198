#include "config.h"
namespace velmora {
bool config::load_config() { return false; }
void config::save_config() {}
bool config::is_config_set() const { return false; }
const std::vector<std::string>& config::get_local_config_directories() const { return local_config_directories_; }
const std::string& config::get_local_backup_path() const { return local_backup_path_; }
bool config::add_local_config_directory(const std::string&) { return false; }
config& gConfig() { static config instance; return instance; }
}  // namespace velmora
