// The fleet as completion needs it, kept between Tab presses in the user's cache directory
// for as long as nothing it was read from changes.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server_info.h"

namespace velmora {

// What the registry and the command scan find: every valid server of every config directory
// in scan order (as get_configured_servers gives them), and every command any of their
// services offers (as get_all_used_commands gathers them).
struct fleet_summary {
    std::vector<ServerInfo> servers;
    std::set<std::string> commands;
};

// What a caller needs of the summary: the server list rests on fewer files than the commands.
enum class fleet_part { servers, servers_and_commands };

// Returns the fleet's summary (its commands only when `wanted` includes them): from the cache when
// no directory, server.env, service.env, template or environment variable the scan read has changed
// since, otherwise from a fresh scan, kept for the next call when the files have settled. Returns
// nothing, having printed nothing, when there are no config directories or the scan has something
// to report (an invalid server, a service that does not resolve): the caller then scans as usual
// and prints it; and nothing, without scanning, when the cache directory cannot be written.
std::optional<fleet_summary> cached_fleet_summary(fleet_part wanted);

// Returns every command some template offers, a superset of what any service can add (every
// name ending in ".sh" and not beginning with "_"); nothing when a template cannot be listed.
std::optional<std::set<std::string>> commands_of_all_templates();

// Whether the fleet, when its summary was last kept, offered fewer commands than its templates
// hold: its first few servers cannot answer the command list then, and the cache is the place
// to look first. A hint, read from the start of the cache file alone and never an answer:
// false when no summary is kept. Prints nothing.
bool kept_fleet_offers_fewer_commands();

}  // namespace velmora
