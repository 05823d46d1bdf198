// Making a backup of one resolved service: the archive made on the server, copied home with
// its checksum, and the older archives pruned.
#pragma once

#include <string>

#include "backup_pruning.h"
#include "server_env_manager.h"
#include "service_info.h"

namespace velmora::backups {

// Backs up the resolved service through the server's environment; sets `name` to the new
// archive's file name and returns the exit status.
int backup_service(const server_env_manager& env, const std::string& server,
                   const ServiceInfo& service, bool silent, std::string& name);

// Backs up the resolved service, then prunes its older archives as `keep` asks; returns the
// exit status.
int backup_and_prune(const server_env_manager& env, const std::string& server,
                     const ServiceInfo& service, const backup_pruning::keep_settings& keep);

}  // namespace velmora::backups
