// The box of dashes a title is printed in.
#pragma once

#include <string>

namespace velmora {

// Prints `title` in a box of dashes on standard output.
void maketitle(const std::string& title);

}  // namespace velmora
