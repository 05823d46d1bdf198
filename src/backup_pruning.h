// Pruning backups: after a good backup, the older archives of that server, template and
// service beyond the newest N (backup.keep locally, backup.keep.remote on the server).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup_names.h"

namespace velmora {
class server_env_manager;
}

namespace velmora::backup_pruning {

// The user configuration keys; 0 (absent or empty) keeps every archive.
inline const std::string kKeepKey = "backup.keep";
inline const std::string kKeepRemoteKey = "backup.keep.remote";

struct keep_settings {
    int local = 0;
    int remote = 0;
};

// Returns both settings from the user configuration; prints the first invalid one and
// returns nullopt.
std::optional<keep_settings> read_keep_settings();

// Returns the names among `names` to remove so that `keep` archives of the server, template
// and service of `made` stay, `made` always among them: only names that parse into those
// pieces with a full time stamp count, the oldest go first. Nothing when `keep` is 0.
std::vector<std::string> names_to_prune(const std::vector<std::string>& names,
                                        const backups::archive_name& made, int keep);

// Removes the local archives (and their checksum files) beyond the newest `keep` from
// `ldir`, naming each on standard output; returns false with the error printed when one
// cannot be removed.
bool prune_local(const std::string& ldir, const backups::archive_name& made, int keep);
// Likewise on the server, in its backups directory `rdir`.
bool prune_remote(const server_env_manager& env, const std::string& server, const std::string& rdir,
                  const backups::archive_name& made, int keep);

}  // namespace velmora::backup_pruning
