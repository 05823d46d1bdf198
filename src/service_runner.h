// Acting on one service of one server: install, uninstall, health, commands, sessions,
// editing.
#pragma once

#include <string>

#include "agent.h"
#include "server_env_manager.h"
#include "services.h"
#include "sessions.h"

namespace velmora {

// Prints the two lines that say what install mirrors where.
void print_copying(const std::string& local, const std::string& remote);

// The health state that a health line's exit status names (see health_line).
HealthStatus health_of_line_status(int status);

class service_runner {
  public:
    // Takes the service as the caller resolved it; prints nothing.
    service_runner(const std::string& server_name, const ServiceInfo& service);
    service_runner(const service_runner&) = delete;
    service_runner& operator=(const service_runner&) = delete;

    // True when the service resolved to a template directory.
    bool initialized() const { return initialized_; }

    bool install();
    // REQUIRES: `checked` only when the service and its uninstall.sh were just found.
    bool uninstall(bool checked);
    HealthStatus is_healthy() const;
    // Returns the terminal mark of a fresh is_healthy() probe.
    std::string healthtick() const;

    // Runs one command word for this service (see the generic command path). With `only_step`
    // the command is the run's one remote step on the server (one service named): a
    // command's line then goes on a connection of its own, since a control master would only
    // add its own start and close to it.
    bool run_command(const std::string& command, bool only_step = false);

    void edit_service_config() const;
    void interactive_ssh_service() const;

  private:
    void adopt(const ServiceInfo& service);
    // True when the server's environment is valid; prints the error otherwise.
    bool env_ready() const;

    std::string server_name_;
    server_env_manager server_env_;
    ServiceInfo service_info_;
    std::string service_name_;
    bool initialized_ = false;
};

}  // namespace velmora
