// A command run as one server's part of a run over many servers: the program starts itself
// once per server with this private variable set.
#pragma once

#include <string_view>

namespace velmora {

// The internal environment variable that marks such a run; not for operators.
inline constexpr std::string_view kFanoutChildVariable = "VELMORA_FANOUT_CHILD";
// The exit status of such a run that failed because ssh could not reach its server (ssh's
// own status for it).
inline constexpr int kUnreachableStatus = 255;

// Returns true when this run is one server's part of a run over many.
bool is_fanout_child();

// Returns the exit status to end with: `status` itself, except kUnreachableStatus for such a
// run that failed after ssh could not reach its server.
int fanout_child_status(int status);

}  // namespace velmora
