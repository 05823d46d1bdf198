// Acting on one service of one server: install, uninstall, health, commands, sessions,
// editing.
#include "service_runner.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "directories.h"
#include "files.h"
#include "remote.h"
#include "remote_checks.h"
#include "report.h"
#include "streams.h"
#include "template_run.h"
#include "templates.h"
#include "text.h"
#include "title_box.h"

namespace velmora {

namespace {

// Status of the combined line of prepare_remote_service when rsync is missing.
constexpr int kNoRsync = 2;

// Creates the service's directory on the server and checks rsync is there; prints why not.
// The two steps go as one remote line: each step's line unchanged, joined so that the first
// failure ends it with a status that says which step failed.
bool prepare_remote_service(const server_env_manager& env, const std::string& V) {
    const std::string remote = remotepath::service(env.velmora_dir(), V);
    const int status = remote::run_ssh(
        env.target(),
        joined_steps()
            .require(sCommand("mkdir -p " + shell_quote(remote)).construct_step(), 1)
            .require(sCommand("which rsync > /dev/null 2>&1").construct_step(), kNoRsync)
            .line());
    if (status == 0) {
        return true;
    }
    if (status == kNoRsync) {
        std::cerr << "rsync is not installed on the remote host\n";
    } else {
        std::cerr << "Failed to create service directory " << remote << "\n";
    }
    return false;
}

// Mirrors the template into the server's copy; prints why it failed.
bool copy_template(const server_env_manager& env, const std::string& V,
                   const std::string& local_template) {
    const std::string remote = remotepath::service_template(env.velmora_dir(), V);
    print_copying(local_template, remote + "/");
    if (remote::rsync_push(env.target(), local_template, remote) != 0) {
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
        error("Service directory not found: ", local);
        return false;
    }
    const std::string remote = remotepath::service_config(env.velmora_dir(), V);
    print_copying(local, remote);
    if (remote::rsync_push(env.target(), local, remote) != 0) {
        std::cerr << "Failed to copy service files using rsync\n";
        return false;
    }
    return true;
}

// The three existence tests (the service, the command's script and service.env on the
// server), each line unchanged, joined into one.
joined_steps readiness_steps(const server_env_manager& env, const std::string& V,
                             const std::string& command) {
    const std::string base = env.velmora_dir();
    const std::string script = remotepath::service_template(base, V) + "/" + command + ".sh";
    joined_steps steps;
    steps.then(sCommand("test -d " + shell_quote(remotepath::service(base, V))).construct_step())
        .then(sCommand("test -f " + shell_quote(script)).construct_step());
    return steps;
}

std::string service_env_test(const server_env_manager& env, const std::string& V) {
    return sCommand("test -f " + shell_quote(remotefile::service_env(env.velmora_dir(), V)))
        .construct_step();
}

// Returns whether the service, the command's script and service.env are on the server.
bool remote_command_ready(const server_env_manager& env, const std::string& V,
                          const std::string& command) {
    return remote::run_ssh(
               env.target(),
               readiness_steps(env, V, command).then(service_env_test(env, V)).line()) == 0;
}

// Runs the command's script when the existence tests pass, in one remote line: the tests,
// then the warnings its variables gave (only once they passed, as when the script's line is
// built after them), then the script; on a connection of its own when it is the run's only
// step there. Returns true when all succeeded.
bool run_when_ready(const server_env_manager& env, const ServiceInfo& service,
                    const std::string& command, bool only_step) {
    std::string warnings;
    const std::string script = with_output_kept(std::cerr, warnings, [&] {
        return construct_standard_command_run_cmd(env, service, command, {}, false);
    });
    joined_steps steps = readiness_steps(env, service.service_name, command);
    steps.require(service_env_test(env, service.service_name), 1);
    if (!warnings.empty()) {
        steps.then(printing_step(warnings, true));
    }
    // The script reads the operator's input, as a script run on its own does.
    child_streams operator_input;
    operator_input.relay_input = true;
    const std::string line = steps.then(sCommand(script).construct_step()).line();
    const int status = only_step ? remote::run_ssh_once(env.target(), line, operator_input, false)
                                 : remote::run_ssh(env.target(), line, operator_input);
    return status == 0;
}

}  // namespace

void print_copying(const std::string& local, const std::string& remote) {
    std::cout << "Copying: [LOCAL] " << local << "\n"
              << "        [REMOTE] " << remote << "\n";
}

HealthStatus health_of_line_status(int status) {
    switch (status) {
        case 0:
            return HealthStatus::healthy;
        case 1:
            return HealthStatus::unhealthy;
        case kHealthNoScript:
            return HealthStatus::unknown;
        default:
            return HealthStatus::not_installed;
    }
}

service_runner::service_runner(const std::string& server_name, const ServiceInfo& service)
    : server_name_(server_name), server_env_(server_name), service_name_(service.service_name) {
    if (server_name.empty() || service.service_name.empty() || !server_env_.is_valid()) {
        return;
    }
    adopt(service);
}

bool service_runner::env_ready() const {
    if (!server_env_.is_valid()) {
        error("Server service not initialized");
        return false;
    }
    return true;
}

void service_runner::adopt(const ServiceInfo& service) {
    service_info_ = service;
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
    if (!prepare_remote_service(server_env_, V)) {
        return false;
    }
    if (!copy_template(server_env_, V, tinfo.local_template_path) ||
        !copy_service_config(server_env_, S, V)) {
        return false;
    }
    const bool installed =
        run_remote_template_command(server_env_, service_info_, "install", {}, false);
    // The probe's ssh may write to the terminal: the line starts only once the mark is known.
    const std::string mark = healthtick();
    std::cout << "Health: " << mark << "\n";
    return installed;
}

bool service_runner::uninstall(bool checked) {
    const std::string& S = server_name_;
    const std::string& V = service_name_;
    maketitle("Uninstalling " + V + " (" + service_info_.template_name + ") on " + S);
    if (!server_env_.is_valid()) {
        return false;
    }
    const std::string remote = remotepath::service(server_env_.velmora_dir(), V);
    // The generic path has just found both on the server: they are not asked for again.
    if (!checked && !check_remote_dir_exists(server_env_, remote)) {
        std::cerr << "Service is not installed: " << V << "\n";
        return true;
    }
    const std::string script =
        remotepath::service_template(server_env_.velmora_dir(), V) + "/uninstall.sh";
    if (!checked && !check_remote_file_exists(server_env_, script)) {
        warning("No uninstall script found. Unable to uninstall service.");
        return false;
    }
    if (!run_remote_template_command(server_env_, service_info_, "uninstall", {}, false)) {
        warning("Uninstall script failed, but continuing with directory removal");
    }
    if (!remote::execute_ssh_command(server_env_.target(),
                                     sCommand("rm -rf " + shell_quote(remote)))) {
        std::cerr << "Failed to remove service directory\n";
        return false;
    }
    std::cout << "Service " << V << " successfully uninstalled from " << S << "\n";
    return true;
}

// The three steps (is the service there, is status.sh there, run it silently) go as
// one remote line whose status says where it stopped. The status run's warnings are printed
// only when it was reached, as when the steps ran one by one.
HealthStatus service_runner::is_healthy() const {
    if (!env_ready()) {
        return HealthStatus::error;
    }
    std::string warnings;
    const std::string status_line = with_output_kept(std::cerr, warnings, [&] {
        return construct_standard_command_run_cmd(server_env_, service_info_, "status", {}, true);
    });
    const int status =
        remote::run_ssh(server_env_.target(), health_line(server_env_, service_name_, status_line));
    if (status == 0 || status == 1) {
        std::cerr << warnings;
    }
    return health_of_line_status(status);
}

std::string service_runner::healthtick() const {
    return health_text(is_healthy(), health_form::mark);
}

bool service_runner::run_command(const std::string& command, bool only_step) {
    // The scripts write to our terminal directly: what we printed so far must be out first.
    std::cout.flush();
    if (!env_ready()) {
        return false;
    }
    const std::string& T = service_info_.template_name;
    template_info tinfo;
    if (!get_template_info(T, tinfo)) {
        print_template_not_found(T, false);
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
    if (command != "uninstall" && command != "ssh") {
        return run_when_ready(server_env_, service_info_, command, only_step);
    }
    if (!remote_command_ready(server_env_, service_name_, command)) {
        return false;
    }
    if (command == "uninstall") {
        return uninstall(true);
    }
    interactive_ssh_service();
    return true;
}

void service_runner::edit_service_config() const {
    const std::string path = localfile::service_env(server_name_, service_name_);
    if (!path_exists(path)) {
        error("Service config file not found: ", path);
        return;
    }
    edit_file(path, "To apply your changes, run:\n   velmora install " + server_name_ + " " +
                        service_name_);
}

void service_runner::interactive_ssh_service() const {
    if (get_template_commands(service_info_.local_template_path).count("ssh") == 0) {
        error(service_name_, " does not support ssh");
        return;
    }
    run_remote_template_command(server_env_, service_info_, "ssh", {}, false);
}

}  // namespace velmora
