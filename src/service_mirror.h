// A server's services mirrored in one rsync: each service's template into its template/ and
// its local config directory into its config/, nothing else on the server touched.
#pragma once

#include <string>
#include <vector>

#include "server_env_manager.h"
#include "service_info.h"

namespace velmora::service_mirror {

// True when SERVICE of SERVER can go into the one rsync: its template and its local config
// directory are there, and its name holds no byte that an rsync filter rule reads as more
// than itself. Prints nothing.
bool mirrorable(const std::string& server, const ServiceInfo& service);

// Mirrors every service of `services` (each mirrorable) in one rsync, making the service
// directories on the server as needed; returns true when it succeeded. Prints nothing of its
// own and discards rsync's complaints: on failure the caller takes the steps one by one,
// which say what went wrong.
bool push(const server_env_manager& env, const std::vector<ServiceInfo>& services);

}  // namespace velmora::service_mirror
