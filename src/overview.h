// The overview of every server (`list`) and the details of one (`server NAME`), as tables or
// as one JSON document.
#pragma once

#include <string>

namespace velmora {

// The overview: probes the servers, a bounded number at once, and prints one table, then one
// "Warning: " line per server whose probe failed, with the reason; with `json`, one JSON
// document instead. False (after a message, nothing probed) when the fan-out setting is invalid.
bool list_servers(bool json = false);
// `server NAME`, or its JSON document with `json`; returns false for an unknown or invalid
// server. A failed probe's reason follows the status as a "Warning: " line.
bool show_server_details(const std::string& server_name, bool json = false);

}  // namespace velmora
