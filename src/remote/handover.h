// The interactive hand-overs: the process becomes another program (an ssh session on a
// server, or the editor); nothing of this program runs after them.
#pragma once

#include <string>
#include <vector>

#include "target.h"

namespace velmora::remote {

// Replaces the process with argv[0], looked up on PATH, and the arguments `argv` (no shell),
// after closing the run's control masters and flushing what the program printed. When that
// fails, prints the system error after `failure` (as perror does) and exits 1.
[[noreturn]] void hand_over(const std::vector<std::string>& argv, const char* failure);

// Hands the process over to `ssh -tt DEST [-p PORT] [command]`: the plain session line, no
// time-outs (a session waits as long as its operator does), no control master.
[[noreturn]] void hand_over_to_ssh(const target& t, const std::string& command);

}  // namespace velmora::remote
