#include "servers.h"
#include <iostream>
namespace velmora {
std::vector<ServerInfo> get_configured_servers() { return {}; }
void get_all_used_commands(std::set<std::string>&) {}
bool create_server(const std::string&) { std::cerr << "Error: not implemented yet: create-server\n"; return false; }
void list_servers() { std::cerr << "Error: not implemented yet: list\n"; }
bool show_server_details(const std::string&) { std::cerr << "Error: not implemented yet: server\n"; return false; }
}  // namespace velmora
