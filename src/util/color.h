// Terminal colour: ANSI SGR sequences, left out when the user asks for none (NO_COLOR).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Returns true unless the environment variable NO_COLOR is set and not empty.
bool color_enabled();

// Returns the SGR sequence ESC [ `params` m, or "" when colour is not enabled.
std::string sgr(std::string_view params);

}  // namespace velmora
