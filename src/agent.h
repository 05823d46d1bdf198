// The agent: the health states and how each is shown, the report it gives for a whole server,
// the parsing of that report, the probe that asks for it, and why a probe failed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class server_env_manager;

// The health of one service.
enum class HealthStatus { healthy, unhealthy, not_installed, error, unknown };

// The ways a health is shown.
enum class health_form {
    markup,  // the table printer's symbol word (":tick:", ":cross:", ":warning:", ...)
    word,    // the JSON word: "healthy", "unhealthy", else "unknown"
    mark,    // a coloured mark for the terminal: a green or grey tick, a red cross, a yellow "!"
};

// Returns how `status` is shown in `form`; a value outside the enumeration is shown as `error`.
std::string health_text(HealthStatus status, health_form form);

struct ServiceStatus {
    HealthStatus health = HealthStatus::healthy;
    std::vector<int> ports;
};

// Each service's status, by service name.
using services_status = std::map<std::string, ServiceStatus>;

// How the agent probe of one server ended.
enum class probe_outcome {
    answered,     // the agent answered: the report holds its services
    unreachable,  // ssh itself could not reach or log in to the server
    failed,       // ssh reached the server, but the agent gave no report
    announced,    // the probe stopped on a fault it has already printed as an error
};

// What the agent probe of one server gave: its services when the agent answered, else why not.
struct agent_report {
    probe_outcome outcome = probe_outcome::failed;
    std::string reason;
    services_status services;
};

// Returns the health and ports the agent's output lines (NAME_HEALTH=..., NAME_PORTS=...) give.
services_status parse_services_status(const std::string& output);

// Asks the agent of the server whose record is `env` for the status of all its services, in one
// captured ssh run that opens no control master, bounded by probe_time_limit. Prints an error
// for a fault of this side (no report script in the local agent template, an invalid record);
// a failure of ssh or of the agent is left to the caller, with its reason ("agent timed out"
// for a probe past its bound, "agent answered more than 4 MiB" for an answer past the
// capture limit).
agent_report probe_agent(const server_env_manager& env);

// Returns the seconds one probe may take (servers.probe.timeout, 20 when unset); prints the
// problem once and returns nullopt when the setting is invalid.
std::optional<int> probe_time_limit();

// Returns the reason a probe that ended with `status` (the local run's exit status: ssh's own
// 255 when it could not reach or log in to the server, else the remote side's) and wrote
// `output` (standard output and error together) failed: "connection refused", "timed out",
// "host key not trusted", "login refused", "host not found", "host unreachable", "agent not
// installed", "agent failed (exit status N)", or "ssh failed: " + ssh's last line.
// REQUIRES: status != 0.
std::string probe_failure_reason(int status, const std::string& output);

}  // namespace velmora
