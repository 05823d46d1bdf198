// A command run as one server's part of a run over many servers.
#include "fanout_child.h"

#include <cstdlib>
#include <string>

#include "remote.h"

namespace velmora {

bool is_fanout_child() {
    const char* value = std::getenv(std::string(kFanoutChildVariable).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

int fanout_child_status(int status) {
    if (status != 0 && is_fanout_child() && remote::unreachable_seen()) {
        return kUnreachableStatus;
    }
    return status;
}

}  // namespace velmora
