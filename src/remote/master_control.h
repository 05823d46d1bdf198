// A word with a running OpenSSH control master through its socket, in the control protocol
// itself: what `ssh -O exit` asks, without starting a program for it.
#pragma once

#include <string>

namespace velmora::remote {

// Asks the master listening at `socket` to end; returns true once it agreed. False when no
// master answers there, it refused, or it did not answer in time (a few seconds).
bool ask_master_to_end(const std::string& socket);

}  // namespace velmora::remote
