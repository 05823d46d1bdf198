// The registry of configured servers, create-server, and the overview and details views.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "server_info.h"
#include "services.h"

namespace velmora {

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
// Adds every command any service of any configured server offers to `commands`.
void get_all_used_commands(std::set<std::string>& commands);
// The same, but stops scanning as soon as `commands` holds every word of `ceiling`, when no
// further service could add one (completion passes every command any template offers).
void get_all_used_commands_up_to(std::set<std::string>& commands,
                                 const std::set<std::string>& ceiling);
// The `create-server` command; returns false when it refused or failed.
bool create_server(const std::string& name);
// The overview: probes the servers, a bounded number at once, and prints one table, then one
// "Warning: " line per server whose probe failed, with the reason; with `json`, one JSON
// document instead. False (after a message, nothing probed) when the fan-out setting is invalid.
bool list_servers(bool json = false);
// `server NAME`, or its JSON document with `json`; returns false for an unknown or invalid
// server. A failed probe's reason follows the status as a "Warning: " line.
bool show_server_details(const std::string& server_name, bool json = false);

}  // namespace velmora
