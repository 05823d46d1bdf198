// `install` of one or more services of one server in the fewest sessions: their mirrors in
// one rsync, then their scripts and health checks in one remote line that prints, for each
// service in turn, what installing it one by one prints.
#pragma once

#include <string>
#include <vector>

#include "service_info.h"

namespace velmora::server_install {

// True when SERVER's environment is valid; prints nothing (installing one by one says why
// it is not).
bool server_ready(const std::string& server);
// True when SERVICE of SERVER can be installed with others: it resolved, its template holds
// install.sh, and the one rsync can carry it. Prints nothing.
bool joinable(const std::string& server, const ServiceInfo& service);

// Installs `services` (each joinable, the server ready) of SERVER in order; returns false when one
// failed, after its health line, the services after it untouched by their scripts. When the one
// rsync fails, each service is installed one by one instead, so that the step that fails
// says why as it always does.
bool install(const std::string& server, const std::vector<ServiceInfo>& services);

}  // namespace velmora::server_install
