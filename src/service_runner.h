// Acting on one service of one server: install, uninstall, health, commands, sessions,
// editing; and the agent's status report for a whole server.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server_env_manager.h"
#include "services.h"
#include "sessions.h"

namespace velmora {

enum HealthStatus { HEALTHY = 0, UNHEALTHY = 1, NOTINSTALLED = 2, ERROR = 3, UNKNOWN = 4 };

struct ServiceStatus {
    HealthStatus health = HEALTHY;
    std::vector<int> ports;
};

using services_status = std::map<std::string, ServiceStatus>;

// What the agent probe of one server gave: its services when the agent answered, else why not
// (`unreachable` when ssh itself could not reach or log in to the server; `announced` when the
// probe has already printed the cause as an error).
struct agent_report {
    bool reached = false;
    bool unreachable = false;
    bool announced = false;
    std::string reason;
    services_status services;
};

// Returns the health and ports the agent's output lines (NAME_HEALTH=..., NAME_PORTS=...) give.
services_status parse_services_status(const std::string& output);

class service_runner {
  public:
    // Resolves SERVICE of SERVER itself, printing why it cannot.
    service_runner(const std::string& server_name, const std::string& service_name);
    // Takes the service as the caller resolved it; prints nothing.
    service_runner(const std::string& server_name, const ServiceInfo& service);
    service_runner(const service_runner&) = delete;
    service_runner& operator=(const service_runner&) = delete;

    // True when the service resolved to a template directory.
    bool initialized() const { return initialized_; }

    bool install();
    bool uninstall();
    // REQUIRES: `checked` only when the service and its uninstall.sh were just found.
    bool uninstall(bool checked);
    HealthStatus is_healthy() const;
    std::string healthtick() const;
    static std::string HealthStatus2String(HealthStatus status);

    // Runs one command word for this service (see the generic command path).
    bool run_command(const std::string& command);
    static services_status get_all_services_status(const std::string& server_name);
    // The same for a server whose environment is already read.
    static services_status get_all_services_status(const server_env_manager& env);
    // The same probes, keeping whether the agent answered and, when not, the reason.
    static agent_report probe_agent(const std::string& server_name);
    static agent_report probe_agent(const server_env_manager& env);

    void edit_service_config() const;
    void interactive_ssh_service() const;

  private:
    void adopt(const ServiceInfo& service);
    // True when the server's environment is valid; prints the error otherwise.
    bool env_ready() const;
    static agent_report agent_status(const server_env_manager& env);

    std::string server_name_;
    server_env_manager server_env_;
    ServiceInfo service_info_;
    std::string service_name_;
    bool initialized_ = false;
};

}  // namespace velmora
