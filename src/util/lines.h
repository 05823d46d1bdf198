// Whole lines out of a stream that arrives in pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Appends `piece` to `partial` and returns each line it completes, without its newline; what
// follows the last newline stays in `partial` for the next piece.
std::vector<std::string> take_lines(std::string& partial, std::string_view piece);

}  // namespace velmora
