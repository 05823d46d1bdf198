// The overview of every server (`list`) and the details of one (`server NAME`), as tables or
// as one JSON document.
#pragma once

#include <cstddef>
#include <string>

#include "agent.h"

namespace velmora {

// How the overview is shown: `json` one JSON document; `plain` one tab-separated line per
// server under a header, no box and no colour; `sort` the rows by name (else the table's
// rows come as the probes end, the plain lines in registry order); `progress` a counter of
// the answers on standard error, erased before the table.
struct overview_style {
    bool json = false;
    bool plain = false;
    bool sort = false;
    bool progress = false;
};

// How many servers asked make the counter appear by itself when standard error is a terminal.
inline constexpr std::size_t kProgressFrom = 33;

// The overview: probes the servers, a bounded number at once, and prints one table, then one
// "Warning: " line per server whose probe failed, with the reason; or as `style` asks. False
// (after a message, nothing probed) when the fan-out setting is invalid.
bool list_servers(const overview_style& style = {});

// Returns the plain line of one server: its name, address and each service as
// SERVICE=HEALTH:PORT,PORT (health as the JSON word), separated by tabs.
std::string plain_line(const std::string& name, const std::string& address,
                       const services_status& services);
// `server NAME`, or its JSON document with `json`; returns false for an unknown or invalid
// server. A failed probe's reason follows the status as a "Warning: " line.
bool show_server_details(const std::string& server_name, bool json = false);

}  // namespace velmora
