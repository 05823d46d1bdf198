// Answers bash completion queries: candidates for the next word, one per line.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// `args` is the whole command line: program, "autocomplete", then the words typed so far.
void autocomplete(const std::vector<std::string>& args);

}  // namespace velmora
