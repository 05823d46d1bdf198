// Every local and remote path the program uses but the user configuration file is formed here;
// "" means "cannot be formed".
#pragma once

#include <string>

namespace velmora {

namespace localfile {
std::string server_env(const std::string& server);
std::string service_env(const std::string& server, const std::string& service);
}  // namespace localfile

namespace localpath {
// $VELMORA_SYSTEM_TEMPLATES when set and not empty, otherwise the directory the build installs
// the templates in (PREFIX/share/velmora/templates unless configured otherwise).
std::string system_templates();
std::string backups_path();
int num_config_directories();
std::string config(int index);
std::string config_templates(int index);
std::string config_servers(int index);
// The groups directory of a config directory, and the file of one group in it.
std::string config_groups(int index);
std::string config_group(int index, const std::string& group);
// The first config directory's servers/SERVER at which something exists.
std::string server(const std::string& server);
std::string service(const std::string& server, const std::string& service);
}  // namespace localpath

namespace remotepath {
// Each is a pure function of the server's base directory (VELMORA_DIR of the record that
// server_env_manager read once); "" when the base is "".
std::string services(const std::string& base);
std::string service(const std::string& base, const std::string& service);
std::string service_config(const std::string& base, const std::string& service);
std::string service_template(const std::string& base, const std::string& service);
std::string backups(const std::string& base);
}  // namespace remotepath

namespace remotefile {
std::string service_env(const std::string& base, const std::string& service);
}  // namespace remotefile

}  // namespace velmora
