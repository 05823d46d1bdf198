// Resolving services, listing a server's services and their commands; create-service.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "service_info.h"

namespace velmora {

// Every name given here is a plain name or empty: the command table checks each name typed,
// and the scans skip an entry whose name is not one.

// Returns the record of SERVICE of SERVER as far as it resolves, named SERVICE either way:
// what a template run of a service known only by name needs. Prints why it does not resolve.
ServiceInfo service_for_run(const std::string& server_name, const std::string& service_name);
// Returns the complete record, or an empty one (with a message on why) when it cannot resolve;
// an empty name resolves to the empty record without one.
ServiceInfo get_service_info(const std::string& server_name, const std::string& service_name);
// A server's services as one scan found them: those that resolved, and the names of those
// that did not (why was printed during the scan).
struct server_services {
    std::vector<ServiceInfo> resolved;
    std::set<std::string> unresolved;
};

// Scans every config directory's copy of the server; prints why a service does not resolve.
server_services scan_server_services(const std::string& server_name);
std::vector<ServiceInfo> get_server_services_info(const std::string& server_name);
// Returns the commands the template directory at `template_path` offers: its regular files
// named *.sh that do not begin with "_", less the extension.
std::set<std::string> get_template_commands(const std::string& template_path);
// The `create-service` command; `silent` suppresses every message of its own. REQUIRES: no
// name is empty.
bool create_service(const std::string& server_name, const std::string& template_name,
                    const std::string& service_name, bool silent);

}  // namespace velmora
