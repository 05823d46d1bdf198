// What the remote layer knows of a server: where to connect, as one record.
#pragma once

#include <string>

namespace velmora::remote {

// What reaches one server: its name, the user, host and port to connect to, and the hosts to
// jump through on the way.
struct target {
    std::string server;  // the server's name: the key of its control master in this run
    std::string user;    // "" leaves USER@ out, for ssh's own configuration to give
    std::string host;
    std::string port;             // "" leaves -p/-P out, for ssh's own configuration to give
    std::string proxy_jump = {};  // "" leaves -J out; else the jump hosts, as -J takes them
};

// ssh's own exit status when it could not reach or log in to the server; the gateway
// answers it too for a server found offline earlier in the run.
inline constexpr int kSshFailed = 255;

}  // namespace velmora::remote
