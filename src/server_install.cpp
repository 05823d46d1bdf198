// `install` of several services of one server: one rsync, then one remote line per batch of
// services whose exit status says whether a service failed.
#include "server_install.h"

#include <iostream>
#include <string>
#include <vector>

#include "agent.h"
#include "directories.h"
#include "files.h"
#include "remote.h"
#include "server_env_manager.h"
#include "service_mirror.h"
#include "service_runner.h"
#include "streams.h"
#include "template_run.h"
#include "text.h"
#include "title_box.h"

namespace velmora::server_install {
namespace {

// A remote line longer than this is split: one argument of a program may hold 128 KiB.
constexpr std::size_t kLineLimit = 96 * 1024;

// Status of a joined line when one service's install.sh failed.
constexpr int kServiceFailed = 1;

// Appends `line` to `to` as the next statement.
void add_statement(std::string& to, const std::string& line) {
    if (line.empty()) {
        return;
    }
    if (!to.empty()) {
        to += "; ";
    }
    to += line;
}

// What installing SERVICE alone prints before its script runs: the title and what is copied.
std::string opening_text(const server_env_manager& env, const ServiceInfo& service) {
    const std::string& V = service.service_name;
    const std::string base = env.velmora_dir();
    std::string text;
    with_output_kept(std::cout, text, [&] {
        maketitle("Installing " + V + " (" + service.template_name + ") on " + env.server_name());
        print_copying(service.local_template_path, remotepath::service_template(base, V) + "/");
        print_copying(localpath::service(env.server_name(), V),
                      remotepath::service_config(base, V));
        return 0;
    });
    return text;
}

// The remote line that prints "Health: MARK" for the state the health line's status names.
std::string health_mark_line() {
    const auto mark = [](HealthStatus state) {
        return printing_step("Health: " + health_text(state, health_form::mark) + "\n", false);
    };
    return "case $? in 0) " + mark(HealthStatus::healthy) + ";; 1) " +
           mark(HealthStatus::unhealthy) + ";; " + std::to_string(kHealthNoScript) + ") " +
           mark(HealthStatus::unknown) + ";; *) " + mark(HealthStatus::not_installed) + ";; esac";
}

// The remote line that installs SERVICE as install does once its files are on the server:
// what it prints first, the warnings of its variables, install.sh, the health check (the
// status run's warnings only when it is reached) and its mark; it ends the whole line with
// kServiceFailed when install.sh failed.
std::string service_line(const server_env_manager& env, const ServiceInfo& service) {
    std::string install_warnings;
    std::string status_warnings;
    const std::string install = with_output_kept(std::cerr, install_warnings, [&] {
        return construct_standard_command_run_cmd(env, service, "install", {}, false);
    });
    const std::string status = with_output_kept(std::cerr, status_warnings, [&] {
        return construct_standard_command_run_cmd(env, service, "status", {}, true);
    });
    std::string line;
    add_statement(line, printing_step(opening_text(env, service), false));
    add_statement(line, printing_step(install_warnings, true));
    // Subshells: the script's line and the status run change into the template's directory,
    // which a script may remove.
    add_statement(line, "(" + install + "); installed=$?");
    add_statement(
        line,
        "(" + health_line(env, service.service_name, status, printing_step(status_warnings, true)) +
            ")");
    add_statement(line, health_mark_line());
    add_statement(line, "test $installed = 0 || exit " + std::to_string(kServiceFailed));
    return line;
}

// Installs each service of `services` alone, in order; false at the first that failed.
bool install_one_by_one(const std::string& server, const std::vector<ServiceInfo>& services) {
    for (const ServiceInfo& service : services) {
        service_runner runner(server, service);
        if (!runner.run_command("install")) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool server_ready(const std::string& server) {
    std::string complaints;
    return with_output_kept(std::cerr, complaints,
                            [&] { return server_env_manager(server).is_valid(); });
}

bool joinable(const std::string& server, const ServiceInfo& service) {
    return !service.local_template_path.empty() &&
           names_something(service.local_template_path + "/install.sh") &&
           service_mirror::mirrorable(server, service);
}

// The scripts read the operator's input, as a script run on its own does.
child_streams operator_input() {
    child_streams streams;
    streams.relay_input = true;
    return streams;
}

// Returns the remote lines that install `services` in turn, each within kLineLimit unless
// one service's line alone is longer.
std::vector<std::string> install_lines(const server_env_manager& env,
                                       const std::vector<ServiceInfo>& services) {
    std::vector<std::string> lines(1);
    for (const ServiceInfo& service : services) {
        const std::string next = service_line(env, service);
        if (!lines.back().empty() && lines.back().size() + next.size() > kLineLimit) {
            lines.emplace_back();
        }
        add_statement(lines.back(), next);
    }
    return lines;
}

bool install(const std::string& server, const std::vector<ServiceInfo>& services) {
    const server_env_manager env(server);
    std::vector<std::string> lines;
    // The first line's session opens while the rsync runs; it gets its line only once the
    // services are on the server.
    int pushed = 0;
    const int status = remote::run_ssh_after(
        env.target(), [&] { return service_mirror::push(env, services) ? 0 : 1; },
        [&] {
            lines = install_lines(env, services);
            return lines[0];
        },
        operator_input(), pushed);
    if (pushed != 0) {
        return install_one_by_one(server, services);
    }
    if (status != 0) {
        return false;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (remote::run_ssh(env.target(), lines[i], operator_input()) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora::server_install
