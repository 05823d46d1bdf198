#include "server_env_manager.h"
namespace velmora {
sCommand::sCommand(std::string command) : command_(std::move(command)) {}
sCommand::sCommand(std::string directory, std::string command, env_map variables)
    : directory_(std::move(directory)), command_(std::move(command)), variables_(std::move(variables)) {}
std::string sCommand::construct_safecmd() const { return {}; }
std::string makesafecmd(const std::string&) { return {}; }
server_env_manager::server_env_manager(const std::string& server_name) : server_name_(server_name) {}
std::string server_env_manager::get_variable(const std::string&) const { return {}; }
std::string server_env_manager::construct_ssh_cmd() const { return {}; }
bool server_env_manager::execute_local_command(const sCommand&) { return false; }
bool server_env_manager::execute_local_command_and_capture_output(const sCommand&, std::string&) { return false; }
bool server_env_manager::execute_ssh_command(const sCommand&) const { return false; }
bool server_env_manager::execute_ssh_command_and_capture_output(const sCommand&, std::string&) const { return false; }
bool server_env_manager::check_remote_dir_exists(const std::string&) const { return false; }
bool server_env_manager::check_remote_file_exists(const std::string&) const { return false; }
bool server_env_manager::check_remote_items_exist(const std::vector<std::string>&) const { return false; }
void server_env_manager::get_all_service_env_vars(const std::string&, env_map& out) const { out.clear(); }
std::string server_env_manager::construct_standard_command_run_cmd(const std::string&, const std::string&, std::vector<std::string>, bool) const { return {}; }
bool server_env_manager::run_remote_template_command(const std::string&, const std::string&, std::vector<std::string>, bool) const { return false; }
bool server_env_manager::run_remote_template_command_and_capture_output(const std::string&, const std::string&, std::vector<std::string>, std::string&, bool) const { return false; }
}  // namespace velmora
