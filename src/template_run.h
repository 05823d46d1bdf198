// Template runs: a template script run on the server from the service's template copy, with
// the service's variables (CONFIG_PATH, SERVER, SERVICE, service.env, _default.env).
#pragma once

#include <string>
#include <vector>

#include "remote_line.h"
#include "server_env_manager.h"
#include "service_info.h"

namespace velmora {

// Fills `out` with CONFIG_PATH, SERVER, SERVICE, then service.env, then the template's
// _default.env (an earlier source is never overwritten). The service comes resolved
// (`service_for_run` resolves one by name); nothing here resolves it again. Warns when the
// template has no _default.env, and for each variable whose name is no shell identifier.
void get_all_service_env_vars(const server_env_manager& env, const ServiceInfo& service,
                              env_map& out);

// Returns the remote line that runs the template's COMMAND.sh with `args` from the service's
// template copy, with its variables; `silent` discards the script's output.
std::string construct_standard_command_run_cmd(const server_env_manager& env,
                                               const ServiceInfo& service,
                                               const std::string& command,
                                               std::vector<std::string> args, bool silent);

// Statuses of the health line besides 0 (healthy) and 1 (unhealthy).
constexpr int kHealthNoDirectory = 2;
constexpr int kHealthNoScript = 4;

// Returns the remote line that tells the service's health by its exit status: the service's
// directory on the server (else kHealthNoDirectory), its status.sh (else kHealthNoScript),
// then `status_line`, the silent run of status.sh (0 or 1). `before_status`, when not empty,
// runs just before the status run.
std::string health_line(const server_env_manager& env, const std::string& service,
                        const std::string& status_line, const std::string& before_status = "");

// Each runs that line over ssh and returns true when the script's exit status is 0; none
// prints why it failed. The first relays the program's standard input to the script; the
// capturing one appends what the run printed to `out`, its script reading no input.
bool run_remote_template_command(const server_env_manager& env, const ServiceInfo& service,
                                 const std::string& command, std::vector<std::string> args,
                                 bool silent);
bool run_remote_template_command_and_capture_output(const server_env_manager& env,
                                                    const ServiceInfo& service,
                                                    const std::string& command,
                                                    std::vector<std::string> args, std::string& out,
                                                    bool silent);
// The same, returning the exit status of the ssh run (remote::kSshFailed when ssh itself
// failed), as a lone probe (remote::run_ssh_once: no control master of its own unless they
// are kept). A `time_limit` above 0 ends a run that takes longer, setting `*timed_out`.
int run_remote_template_command_and_capture_status(const server_env_manager& env,
                                                   const ServiceInfo& service,
                                                   const std::string& command,
                                                   std::vector<std::string> args, std::string& out,
                                                   int time_limit = 0, bool* timed_out = nullptr);

}  // namespace velmora
