// The template-command path: a command word that some template offers, run on one named
// service or on every service of the named server.
#pragma once

#include <optional>
#include <string>

#include "command_table.h"
#include "servers.h"

namespace velmora::template_path {

// Returns the fleet as the scan for commands found it when some service offers `word` or a
// row of `table` marks it as a template word; prints the unknown command and the valid ones
// otherwise.
std::optional<fleet_scan> scan_for(const std::string& word, const command_table& table);
// Runs `word` on SERVICE of SERVER, or on every service of SERVER when `service` is empty,
// taking what `fleet` resolved; the first failure ends the run. Returns the exit status.
// REQUIRES: plain names (or an empty service), `server` not empty.
int run(const std::string& word, const std::string& server, const std::string& service,
        const fleet_scan& fleet);

// Shows what `install` would change on the server for SERVICE of SERVER, or for every
// service of SERVER when `service` is empty, taking what `fleet` resolved; runs no script
// and writes nothing on the server. Returns 0 when every service could be compared.
// REQUIRES: plain names (or an empty service), `server` not empty.
int diff(const std::string& server, const std::string& service, const fleet_scan& fleet);

}  // namespace velmora::template_path
