// NO_COLOR is read at each use: tables are small, and a test can change it within one run.
#include "color.h"

#include <cstdlib>

namespace velmora {

bool color_enabled() {
    const char* value = std::getenv("NO_COLOR");
    return value == nullptr || value[0] == '\0';
}

std::string sgr(std::string_view params) {
    if (!color_enabled()) {
        return {};
    }
    return "\x1b[" + std::string(params) + "m";
}

}  // namespace velmora
