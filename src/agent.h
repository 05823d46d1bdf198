// Why a server's agent probe failed, in a few words, from its exit status and what ssh and
// the agent wrote.
#pragma once

#include <string>

namespace velmora {

// Returns the reason a probe that ended with `status` (the local run's exit status: ssh's own
// 255 when it could not reach or log in to the server, else the remote side's) and wrote
// `output` (standard output and error together) failed: "connection refused", "timed out",
// "host key not trusted", "login refused", "host not found", "host unreachable", "agent not
// installed", "agent failed (exit status N)", or "ssh failed: " + ssh's last line.
// REQUIRES: status != 0.
std::string probe_failure_reason(int status, const std::string& output);

}  // namespace velmora
