// Terminal colour: ANSI SGR sequences, left out when the user asks for none (NO_COLOR, or a
// colour mode of never, or auto when standard output is not a terminal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// When colour is written: always (the default), only when standard output is a terminal,
// or never.
enum class color_mode { always, automatic, never };

// Returns the mode a setting's value names ("always", "auto", "never"), or nullopt.
std::optional<color_mode> parse_color_mode(std::string_view value);

// Sets the mode for the rest of the run.
void set_color_mode(color_mode mode);

// Returns false when the environment variable NO_COLOR is set and not empty (it always
// wins), else whether the mode writes colour.
bool color_enabled();

// Returns the SGR sequence ESC [ `params` m, or "" when colour is not enabled.
std::string sgr(std::string_view params);

}  // namespace velmora
