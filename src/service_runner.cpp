// Acting on one service of one server: install, uninstall, health, commands, sessions,
// editing; and the agent's status report for a whole server.
#include "service_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "directories.h"
#include "reasons.h"
#include "templates.h"
#include "utils.h"

namespace velmora {

namespace {

const std::string kAgentTemplate = "velmora-agent";
const std::string kAgentStatusCommand = "_allservicesstatus";

// Output still sitting in our buffers would vanish with the process image.
void flush_before_exec() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

HealthStatus health_from_text(const std::string& value) {
    if (value == "healthy") {
        return HEALTHY;
    }
    if (value == "unhealthy") {
        return UNHEALTHY;
    }
    if (value == "unknown") {
        return UNKNOWN;
    }
    return ERROR;
}

// Applies one NAME_FIELD=VALUE line of the agent's output to `result`; other lines are skipped.
void parse_status_line(const std::string& line, services_status& result) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
        return;
    }
    const std::string key = dequote(trim(line.substr(0, eq)));
    const std::string value = dequote(trim(line.substr(eq + 1)));
    const auto underscore = key.rfind('_');
    const std::string name = underscore == std::string::npos ? key : key.substr(0, underscore);
    const std::string field = underscore == std::string::npos ? key : key.substr(underscore + 1);
    if (field == "HEALTH") {
        result[name].health = health_from_text(value);
    } else if (field == "PORTS") {
        for (const auto& item : string2multi(value)) {
            if (item != "unknown") {
                result[name].ports.push_back(str2int(item));
            }
        }
    }
}

// Returns the rsync line that mirrors the local directory `source` into `destination` on
// the server.
std::string rsync_line(const server_env_manager& env, const std::string& source,
                       const std::string& destination) {
    return "rsync --delete -zrpc -e 'ssh -p " + env.get_SSH_PORT() + "' " +
           shell_quote(source + "/") + " " +
           shell_word(env.get_SSH_USER() + "@" + env.get_SSH_HOST()) + ":" +
           shell_quote(destination + "/");
}

bool run_local(const std::string& line) {
    return server_env_manager::execute_local_command(sCommand(line));
}

void print_copying(const std::string& local, const std::string& remote) {
    std::cout << "Copying: [LOCAL] " << local << "\n"
              << "        [REMOTE] " << remote << "\n";
}

// Creates the service's directory on the server and checks rsync is there; prints why not.
bool prepare_remote_service(const server_env_manager& env, const std::string& S,
                            const std::string& V) {
    const std::string remote = remotepath::service(S, V);
    if (!env.execute_ssh_command(sCommand("mkdir -p " + shell_quote(remote)))) {
        std::cerr << "Failed to create service directory " << remote << "\n";
        return false;
    }
    if (!env.execute_ssh_command(sCommand("which rsync > /dev/null 2>&1"))) {
        std::cerr << "rsync is not installed on the remote host\n";
        return false;
    }
    return true;
}

// Mirrors the template into the server's copy; prints why it failed.
bool copy_template(const server_env_manager& env, const std::string& S, const std::string& V,
                   const std::string& local_template) {
    const std::string remote = remotepath::service_template(S, V);
    print_copying(local_template, remote + "/");
    if (!run_local(rsync_line(env, local_template, remote))) {
        std::cerr << "Failed to copy template files using rsync\n"
                  << "Is rsync installed on the remote host?\n";
        return false;
    }
    return true;
}

// Mirrors the local service directory into the server's config copy; prints why it failed.
bool copy_service_config(const server_env_manager& env, const std::string& S,
                         const std::string& V) {
    const std::string local = localpath::service(S, V);
    if (!path_exists(local)) {
        std::cerr << "Error: Service directory not found: " << local << "\n";
        return false;
    }
    const std::string remote = remotepath::service_config(S, V);
    print_copying(local, remote);
    if (!run_local(rsync_line(env, local, remote))) {
        std::cerr << "Failed to copy service files using rsync\n";
        return false;
    }
    return true;
}

// Returns whether the service, the command's script and service.env are on the server.
bool remote_command_ready(const server_env_manager& env, const std::string& S, const std::string& V,
                          const std::string& command) {
    return env.check_remote_dir_exists(remotepath::service(S, V)) &&
           env.check_remote_file_exists(remotepath::service_template(S, V) + "/" + command +
                                        ".sh") &&
           env.check_remote_file_exists(remotefile::service_env(S, V));
}

}  // namespace

services_status parse_services_status(const std::string& output) {
    services_status result;
    for (const auto& line : split(output, "\n")) {
        parse_status_line(line, result);
    }
    return result;
}

service_runner::service_runner(const std::string& server_name, const std::string& service_name)
    : server_name_(server_name), server_env_(server_name), service_name_(service_name) {
    if (server_name.empty() || service_name.empty() || !server_env_.is_valid()) {
        return;
    }
    service_info_ = get_service_info(server_name, service_name);
    service_name_ = service_info_.service_name;
    initialized_ = !service_info_.local_template_path.empty();
}

bool service_runner::install() {
    const std::string& S = server_name_;
    const std::string& V = service_name_;
    maketitle("Installing " + V + " (" + service_info_.template_name + ") on " + S);
    if (!server_env_.is_valid()) {
        return false;
    }
    template_info tinfo;
    if (!get_template_info(service_info_.template_name, tinfo)) {
        return false;
    }
    if (!prepare_remote_service(server_env_, S, V)) {
        return false;
    }
    if (!copy_template(server_env_, S, V, tinfo.local_template_path) ||
        !copy_service_config(server_env_, S, V)) {
        return false;
    }
    const bool installed = server_env_.run_remote_template_command(V, "install", {}, false);
    // The probe's ssh may write to the terminal: the line starts only once the mark is known.
    const std::string mark = healthtick();
    std::cout << "Health: " << mark << "\n";
    return installed;
}

bool service_runner::uninstall() {
    const std::string& S = server_name_;
    const std::string& V = service_name_;
    maketitle("Uninstalling " + V + " (" + service_info_.template_name + ") on " + S);
    if (!server_env_.is_valid()) {
        return false;
    }
    const std::string remote = remotepath::service(S, V);
    if (!server_env_.check_remote_dir_exists(remote)) {
        std::cerr << "Service is not installed: " << V << "\n";
        return true;
    }
    const std::string script = remotepath::service_template(S, V) + "/uninstall.sh";
    if (!server_env_.check_remote_file_exists(script)) {
        std::cerr << "Warning: No uninstall script found. Unable to uninstall service.\n";
        return false;
    }
    if (!server_env_.run_remote_template_command(V, "uninstall", {}, false)) {
        std::cerr << "Warning: Uninstall script failed, but continuing with directory removal\n";
    }
    if (!server_env_.execute_ssh_command(sCommand("rm -rf " + shell_quote(remote)))) {
        std::cerr << "Failed to remove service directory\n";
        return false;
    }
    std::cout << "Service " << V << " successfully uninstalled from " << S << "\n";
    return true;
}

HealthStatus service_runner::is_healthy() const {
    if (!server_env_.is_valid()) {
        std::cerr << "Error: Server service not initialized\n";
        return ERROR;
    }
    if (!server_env_.check_remote_dir_exists(remotepath::service(server_name_, service_name_))) {
        return NOTINSTALLED;
    }
    const std::string status_script =
        remotepath::service_template(server_name_, service_name_) + "/status.sh";
    if (!server_env_.check_remote_file_exists(status_script)) {
        return UNKNOWN;
    }
    return server_env_.run_remote_template_command(service_name_, "status", {}, true) ? HEALTHY
                                                                                      : UNHEALTHY;
}

std::string service_runner::healthtick() const {
    switch (is_healthy()) {
        case HEALTHY:
            return "\033[32m\u2713\033[0m";
        case UNHEALTHY:
            return "\033[31m\u2717\033[0m";
        case UNKNOWN:
            return "\033[37m\u2713\033[0m";
        default:
            return "\033[33m!\033[0m";
    }
}

std::string service_runner::HealthStatus2String(HealthStatus status) {
    switch (status) {
        case HEALTHY:
            return ":tick:";
        case UNHEALTHY:
            return ":cross:";
        case NOTINSTALLED:
            return ":warning:";
        case UNKNOWN:
            return ":greytick:";
        default:
            return ":error:";
    }
}

bool service_runner::run_command(const std::string& command) {
    // The scripts write to our terminal directly: what we printed so far must be out first.
    std::cout.flush();
    if (!server_env_.is_valid()) {
        std::cerr << "Error: Server service not initialized\n";
        return false;
    }
    const std::string& T = service_info_.template_name;
    template_info tinfo;
    if (!get_template_info(T, tinfo)) {
        std::cerr << "Error: Template '" << T << "' not found\n";
        return false;
    }
    if (command == "edit") {
        edit_service_config();
        return true;
    }
    if (!template_command_exists(T, command)) {
        std::cout << "No command script for " << T << " : " << command << "\n";
        return true;
    }
    if (command == "install") {
        return install();
    }
    if (!remote_command_ready(server_env_, server_name_, service_name_, command)) {
        return false;
    }
    if (command == "uninstall") {
        return uninstall();
    }
    if (command == "ssh") {
        interactive_ssh_service();
        return true;
    }
    return server_env_.run_remote_template_command(service_name_, command, {}, false);
}

services_status service_runner::get_all_services_status(const std::string& server_name) {
    return probe_agent(server_name).services;
}

agent_report service_runner::probe_agent(const std::string& server_name) {
    agent_report report;
    if (!template_command_exists(kAgentTemplate, kAgentStatusCommand)) {
        std::cerr << "Error: " << kAgentTemplate << " does not contain the " << kAgentStatusCommand
                  << " script\n";
        report.reason = "the local agent template lacks its report script";
        return report;
    }
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        std::cerr << "Error: Invalid server environment\n";
        report.reason = "invalid server environment";
        return report;
    }
    std::string output;
    const int status = env.run_remote_template_command_and_capture_status(
        kAgentTemplate, kAgentStatusCommand, {}, output);
    if (status != 0) {
        report.reason = probe_failure_reason(status, output);
        return report;
    }
    report.reached = true;
    report.services = parse_services_status(output);
    return report;
}

void service_runner::edit_service_config() const {
    const std::string path = localfile::service_env(server_name_, service_name_);
    if (!path_exists(path)) {
        std::cerr << "Error: Service config file not found: " << path << "\n";
        return;
    }
    edit_file(path, "To apply your changes, run:\n   velmora install " + server_name_ + " " +
                        service_name_);
}

void service_runner::interactive_ssh_service() const {
    if (get_used_commands(server_name_, service_name_).count("ssh") == 0) {
        std::cerr << "Error: " << service_name_ << " does not support ssh\n";
        return;
    }
    server_env_.run_remote_template_command(service_name_, "ssh", {}, false);
}

bool interactive_ssh(const std::string& server_name, const std::string& command) {
    if (localpath::server(server_name).empty()) {
        std::cerr << "Error: Server not found: " << server_name << "\n";
        return false;
    }
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        std::cerr << "Error: Invalid server environment file: " << server_name << "\n";
        return false;
    }
    const std::string target = env.get_SSH_USER() + "@" + env.get_SSH_HOST();
    const std::string port = env.get_SSH_PORT();
    flush_before_exec();
    if (command.empty()) {
        execlp("ssh", "ssh", "-tt", target.c_str(), "-p", port.c_str(), nullptr);
    } else {
        execlp("ssh", "ssh", "-tt", target.c_str(), "-p", port.c_str(), command.c_str(), nullptr);
    }
    std::perror("ssh execution failed");
    std::exit(1);
}

void edit_file(const std::string& path, const std::string& message) {
    // The message names servers and services; quoting keeps the shell from acting on them.
    const std::string line = "nano -w " + shell_quote(path) + " ; echo " + shell_quote(message);
    flush_before_exec();
    execlp("bash", "bash", "-c", line.c_str(), nullptr);
    std::perror("Error: Failed to start bash for the editor");
    std::exit(1);
}

bool edit_server(const std::string& server_name) {
    const std::string dir = localpath::server(server_name);
    if (dir.empty()) {
        std::cerr << "Error: Server not found: " << server_name << "\n";
        return false;
    }
    edit_file(dir + "/server.env",
              "If you have changed VELMORA_DIR, you should manually move the files to the new "
              "location NOW.\n"
              "You can ssh in to the remote server with:  velmora ssh " +
                  server_name +
                  "\n"
                  "Once moved, reinstall all services with:   velmora install " +
                  server_name);
}

}  // namespace velmora
