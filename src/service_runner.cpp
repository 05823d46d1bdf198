#include "service_runner.h"
#include <cstdlib>
#include <iostream>
namespace velmora {
services_status parse_services_status(const std::string&) { return {}; }
service_runner::service_runner(const std::string& server_name, const std::string& service_name)
    : server_name_(server_name), server_env_(server_name), service_name_(service_name) {}
bool service_runner::install() { return false; }
bool service_runner::uninstall() { return false; }
HealthStatus service_runner::is_healthy() const { return ERROR; }
std::string service_runner::healthtick() const { return {}; }
std::string service_runner::HealthStatus2String(HealthStatus) { return ":error:"; }
bool service_runner::run_command(const std::string& command) { std::cerr << "Error: not implemented yet: " << command << "\n"; return false; }
services_status service_runner::get_all_services_status(const std::string&) { return {}; }
void service_runner::edit_service_config() const {}
void service_runner::interactive_ssh_service() const {}
bool interactive_ssh(const std::string&, const std::string&) { std::cerr << "Error: not implemented yet: ssh\n"; return false; }
void edit_file(const std::string&, const std::string&) { std::cerr << "Error: not implemented yet: edit\n"; std::exit(1); }
bool edit_server(const std::string&) { std::cerr << "Error: not implemented yet: edit\n"; return false; }
}  // namespace velmora
