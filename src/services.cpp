#include "services.h"
#include <iostream>
namespace velmora {
ServiceInfo get_service_info(const std::string&, const std::string&) { return {}; }
std::vector<ServiceInfo> get_server_services_info(const std::string&) { return {}; }
std::set<std::string> get_used_commands(const std::string&, const std::string&) { return {}; }
bool create_service(const std::string&, const std::string&, const std::string&, bool) { std::cerr << "Error: not implemented yet: create-service\n"; return false; }
std::set<std::string> list_backups(const std::string&, const std::string&) { return {}; }
}  // namespace velmora
