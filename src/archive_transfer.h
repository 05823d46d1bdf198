// A backup archive on the server: holding its name, dropping an empty one, copying it home
// and back. Every scp of the program is one of these copies.
#pragma once

#include <string>

namespace velmora {
class server_env_manager;
}

namespace velmora::archive_transfer {

enum class reservation { made, taken, failed };

// Creates the empty file `rfile` on the server unless something is there already, so that
// no other backup run can write its archive there; prints why when it can do neither. Until
// copy_archive_home has brought it home, an interrupt removes it from the server.
reservation reserve_remote_archive(const server_env_manager& env, const std::string& rfile);
// The remote line that holds `rfile`'s name as reserve_remote_archive does, ending with
// `taken` when something is there already and with `failed`, after "failed" on standard
// error, when the file cannot be made.
std::string reserve_archive_line(const std::string& rfile, int taken, int failed);
// The remote line that removes `rfile` when it is empty, silently.
std::string drop_empty_line(const std::string& rfile);
// Removes `rfile` when the backup script left it as empty as its reservation.
void drop_empty_archive(const server_env_manager& env, const std::string& rfile);
// Copies the server's `rfile` to `lfile` through a hidden partial file, so `lfile` only ever
// holds a complete archive and never replaces one; returns true on success, prints why not.
bool copy_archive_home(const server_env_manager& env, const std::string& rfile,
                       const std::string& lfile, bool silent);
// Copies the local archive `lfile` to the server's `rfile`; returns true on success and
// prints nothing (scp's own messages aside, which `silent` discards).
bool copy_archive_to_server(const server_env_manager& env, const std::string& lfile,
                            const std::string& rfile, bool silent);

}  // namespace velmora::archive_transfer
