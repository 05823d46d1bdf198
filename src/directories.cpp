#include "directories.h"
namespace velmora {
namespace localfile {
std::string velmora_env() { return {}; }
std::string server_env(const std::string&) { return {}; }
std::string service_env(const std::string&, const std::string&) { return {}; }
}  // namespace localfile
namespace localpath {
std::string system_templates() { return "/opt/velmora/templates"; }
std::string backups_path() { return {}; }
int num_config_directories() { return 0; }
std::string config(int) { return {}; }
std::string config_templates(int) { return {}; }
std::string config_servers(int) { return {}; }
std::string server(const std::string&) { return {}; }
std::string service(const std::string&, const std::string&) { return {}; }
}  // namespace localpath
std::string get_parent(const std::string&) { return {}; }
namespace remotepath {
std::string VELMORA_DIR(const std::string&) { return {}; }
std::string services(const std::string&) { return {}; }
std::string service(const std::string&, const std::string&) { return {}; }
std::string service_config(const std::string&, const std::string&) { return {}; }
std::string service_template(const std::string&, const std::string&) { return {}; }
std::string backups(const std::string&) { return {}; }
}  // namespace remotepath
namespace remotefile {
std::string service_env(const std::string&, const std::string&) { return {}; }
}  // namespace remotefile
}  // namespace velmora
