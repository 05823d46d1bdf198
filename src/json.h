// The overview as JSON for scripts: one server, or every server, with its services.
#pragma once

#include <string>
#include <vector>

#include "agent.h"
#include "server_info.h"

namespace velmora {

// Returns `text` as a JSON string literal: quotes, backslashes and control bytes escaped,
// bytes that are not valid UTF-8 replaced by U+FFFD.
std::string json_string(const std::string& text);

// Returns the JSON object of one server (two-space indents, starting at `indent` levels):
// name, host, port (a number without leading zeros, null when empty or not a number), user,
// reachable, reason (null when reached) and services (name, health, ports), services in name order.
std::string json_server(const ServerInfo& server, const agent_report& report, int indent = 0);

// Returns {"servers": [...]} with one object per server, in the order given, and a newline.
// REQUIRES: reports.size() == servers.size().
std::string json_fleet(const std::vector<ServerInfo>& servers,
                       const std::vector<agent_report>& reports);

}  // namespace velmora
