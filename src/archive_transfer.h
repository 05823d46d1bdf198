// A backup archive on the server: holding its name, dropping an empty one, copying it home.
#pragma once

#include <string>

namespace velmora {
class server_env_manager;
}

namespace velmora::archive_transfer {

enum class reservation { made, taken, failed };

// Creates the empty file `rfile` on the server unless something is there already, so that
// no other backup run can write its archive there; prints why when it can do neither.
reservation reserve_remote_archive(const server_env_manager& env, const std::string& rfile);
// Removes `rfile` when the backup script left it as empty as its reservation.
void drop_empty_archive(const server_env_manager& env, const std::string& rfile);
// Copies the server's `rfile` to `lfile` through a hidden partial file, so `lfile` only ever
// holds a complete archive and never replaces one; returns true on success, prints why not.
bool copy_archive_home(const server_env_manager& env, const std::string& rfile,
                       const std::string& lfile, bool silent);

}  // namespace velmora::archive_transfer
