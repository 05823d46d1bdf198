// Where a run's control sockets live: a private directory of the run's own, or one per user
// for masters kept between runs; and the sweep of the directories that killed runs left.
#pragma once

#include <string>

namespace velmora::remote {

// Returns true when ssh can bind a control socket at `socket`: OpenSSH binds it under a
// temporary name 17 bytes longer, and a socket path must fit in 104 bytes.
bool socket_path_fits(const std::string& socket);

// Returns the name of the kept socket of DESTINATION and PORT, the same in every run.
std::string kept_socket_name(const std::string& destination, const std::string& port);

// Returns the user's directory of kept masters, made if missing, under the first parent that
// can hold it; "" when that one is not private (another user made it first).
std::string make_kept_dir();

// Returns a new private directory for the run's own masters, under the first parent that can
// hold it, locked while the run lives; sweeps that parent first. "" when none can be made.
std::string make_run_dir();

// Removes the directories that runs of this user left when they were killed, with their
// masters, as the first master of a run does (a run that opens none does it here); once per
// run and directory.
void sweep_left_runs();

// Ends the master at `socket` for DESTINATION, if one still answers there.
void end_master_at(const std::string& socket, const std::string& destination);

}  // namespace velmora::remote
