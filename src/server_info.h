// The connection values of one configured server, as the registry lists it and the JSON
// documents show it.
#pragma once

#include <string>

namespace velmora {

struct ServerInfo {
    std::string name;
    std::string ssh_host;
    std::string ssh_user;
    std::string ssh_port;
};

}  // namespace velmora
