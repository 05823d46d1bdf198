// A command over many servers: the program runs itself once per server, a bounded number at
// once or in rolling batches, each line of each run printed whole behind its server's name,
// and one summary at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

struct fanout_request {
    // The servers, in name order.
    std::vector<std::string> servers;
    // The command line each server's run gets (the program's path first, no option of the
    // run over many), with its server's name put at `server_at`.
    std::vector<std::string> words;
    std::size_t server_at = 2;
    // How many run at once; 0 for the configuration's sizing.
    std::size_t parallel = 0;
    // Rolling batches of this many, stopping after a batch where one failed; 0 for none.
    std::size_t serial = 0;
    // One JSON document on standard output instead of the prefixed lines.
    bool json = false;
};

// Runs the command on every server and prints the summary on standard error; returns 0 when
// every run succeeded, 1 otherwise (and after an "Error: " line when the configuration's
// sizing is invalid). On SIGINT or SIGTERM every run is stopped and the summary of what
// finished is printed before the program ends by the signal.
int run_fanout(const fanout_request& request);

}  // namespace velmora
