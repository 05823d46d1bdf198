// The template-command path: a command word that some template offers, run on one named
// service or on every service of the named server.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace velmora::template_path {

// Runs `cmd` for the operands of `args` (the whole command line: server at 2, service at 3);
// `own_words` are the program's words this path also takes. Returns the exit status.
int run(const std::string& cmd, const std::vector<std::string>& args,
        const std::set<std::string>& own_words);

}  // namespace velmora::template_path
