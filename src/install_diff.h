// The dry run of install: what mirroring a service's template and configuration to the
// server would create, change or delete there, with nothing run or written on the server.
#pragma once

#include <string>
#include <vector>

#include "server_env_manager.h"
#include "service_info.h"

namespace velmora {

// One change a mirror would make, by the path under the mirrored directory.
enum class change_kind { create, change, remove };

struct mirror_change {
    change_kind kind;
    std::string path;
};

// Returns the changes of rsync's itemized list `text`, in its order; lines that name no
// change (the mirrored directory itself, rsync's notices) are left out.
std::vector<mirror_change> parse_itemized_changes(const std::string& text);

// Prints what installing `service` of `server` would change on the server: per mirror (the
// template and the service's configuration) each file or directory it would create, change
// or delete, "no changes" when there is none, and whether the service directory would be
// created first. Runs no script and writes nothing on the server. Returns false after an
// error when it could not compare. REQUIRES: `env` is valid.
bool print_install_diff(const server_env_manager& env, const std::string& server,
                        const ServiceInfo& service);

}  // namespace velmora
