// NO_COLOR is read at each use: tables are small, and a test can change it within one run.
#include "color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace velmora {

namespace {

// The process-wide mode and the NO_COLOR variable together decide whether sgr gives an escape
// sequence or an empty string. The mode is consulted only when NO_COLOR is unset or empty, and
// being atomic it can be set and read from different threads.
std::atomic<color_mode> g_mode{color_mode::always};

}  // namespace

// Matching is exact, so "Auto" gives nullopt.
std::optional<color_mode> parse_color_mode(std::string_view value) {
    if (value == "always") {
        return color_mode::always;
    }
    if (value == "auto") {
        return color_mode::automatic;
    }
    if (value == "never") {
        return color_mode::never;
    }
    return std::nullopt;
}

void set_color_mode(color_mode mode) {
    g_mode = mode;
}

bool color_enabled() {
    const char* value = std::getenv("NO_COLOR");
    if (value != nullptr && value[0] != '\0') {
        return false;
    }
    switch (g_mode.load()) {
        case color_mode::always:
            return true;
        case color_mode::automatic:
            return isatty(STDOUT_FILENO) == 1;
        case color_mode::never:
            return false;
    }
    // Reached only if the mode holds a value outside the enumerators.
    return true;
}

std::string sgr(std::string_view params) {
    if (!color_enabled()) {
        return {};
    }
    return "\x1b[" + std::string(params) + "m";
}

}  // namespace velmora
