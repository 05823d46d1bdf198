// The registry of configured servers, and create-server.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server_info.h"
#include "services.h"

namespace velmora {

class server_env_manager;

// One valid server as the registry found it: its connection values and the record of its
// server.env they were read from.
struct registered_server {
    ServerInfo info;
    std::shared_ptr<const server_env_manager> env;
};

// Returns every valid server of every config directory with its record, in scan order (not
// de-duplicated); prints why an entry is left out.
std::vector<registered_server> registered_servers();
// Returns the connection values of each of `servers`, in the order given.
std::vector<ServerInfo> infos_of(const std::vector<registered_server>& servers);
// Returns every valid server of every config directory, in scan order (not de-duplicated).
std::vector<ServerInfo> get_configured_servers();
// The fleet as one scan for commands found it: every command its services offer, and each
// configured server's services.
struct fleet_scan {
    std::set<std::string> commands;
    std::map<std::string, server_services> servers;
};

// Scans every service of every configured server; prints why a service does not resolve.
fleet_scan scan_fleet();
// Scans the services of the server `name` alone, as scan_fleet would have found them (no
// entry when it is not a valid configured server, after saying why), without the commands.
// REQUIRES: a plain name.
fleet_scan scan_one_server(const std::string& name);
// Adds every command any service of any configured server offers to `commands`.
void get_all_used_commands(std::set<std::string>& commands);
// The same, but stops scanning as soon as `commands` holds every word of `ceiling`, when no
// further service could add one (completion passes every command any template offers).
void get_all_used_commands_up_to(std::set<std::string>& commands,
                                 const std::set<std::string>& ceiling);
// The same, reading at most the first `servers` servers; returns whether `commands` then holds
// every word of `ceiling` (the answer of the whole fleet, which could add nothing more).
bool get_all_used_commands_within(std::set<std::string>& commands,
                                  const std::set<std::string>& ceiling, std::size_t servers);
// The `create-server` command; returns false when it refused or failed.
bool create_server(const std::string& name);

}  // namespace velmora
