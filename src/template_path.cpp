// The template-command path: a command word that some template offers, run on one named
// service or on every service of the named server.
#include "template_path.h"

#include <iostream>
#include <set>
#include <vector>

#include "directories.h"
#include "install_diff.h"
#include "names.h"
#include "report.h"
#include "server_env_manager.h"
#include "server_install.h"
#include "service_runner.h"
#include "services.h"
#include "templates.h"

namespace velmora::template_path {
namespace {

// Returns the named service of SERVER, or every service of it when none is named, taking
// what the command scan already resolved: a service it could not resolve was reported there
// and gives an empty record here, without a second report.
std::vector<ServiceInfo> operand_services(const fleet_scan& fleet, const std::string& server,
                                          const std::string& service) {
    const auto scanned = fleet.servers.find(server);
    if (scanned == fleet.servers.end()) {
        return service.empty() ? get_server_services_info(server)
                               : std::vector<ServiceInfo>{get_service_info(server, service)};
    }
    const server_services& known = scanned->second;
    if (service.empty()) {
        return known.resolved;
    }
    for (const ServiceInfo& info : known.resolved) {
        if (info.service_name == service) {
            return {info};
        }
    }
    if (known.unresolved.count(service) != 0) {
        return {ServiceInfo{}};
    }
    return {get_service_info(server, service)};
}

// Returns true when some service or the program itself offers `cmd`; prints the unknown
// command and the valid ones otherwise.
bool is_known_command(const std::string& cmd, std::set<std::string> valid,
                      const std::set<std::string>& own_words) {
    valid.insert(own_words.begin(), own_words.end());
    if (valid.count(cmd) != 0) {
        return true;
    }
    error("Unknown command '", cmd, "'");
    std::cerr << "Valid commands: ";
    for (const auto& word : valid) {
        if (!word.empty() && word[0] != '_') {
            std::cerr << word << " ";
        }
    }
    std::cerr << "\n";
    return false;
}

// Runs `word` on the one service, the run's only one on the server when `only`; returns the
// exit status.
int run_one(const std::string& word, const std::string& server, const ServiceInfo& info,
            bool only = false) {
    service_runner runner(server, info);
    if (!runner.initialized()) {
        return error_status("Failed to initialize service");
    }
    if (!runner.run_command(word, only)) {
        return die(word + " failed.");
    }
    return 0;
}

// Installs the services in order: each run of services that can go together in one rsync and
// one remote line, every other service alone, where it comes.
int install_services(const std::string& server, const std::vector<ServiceInfo>& services) {
    std::size_t next = 0;
    while (next < services.size()) {
        std::vector<ServiceInfo> joined;
        while (next < services.size() && server_install::joinable(server, services[next])) {
            joined.push_back(services[next++]);
        }
        if (!joined.empty() && !server_install::install(server, joined)) {
            return die("install failed.");
        }
        if (next < services.size()) {
            if (const int status = run_one("install", server, services[next++]); status != 0) {
                return status;
            }
        }
    }
    return 0;
}

}  // namespace

std::optional<fleet_scan> scan_for(const std::string& word, const command_table& table) {
    fleet_scan fleet = scan_fleet();
    if (!is_known_command(word, fleet.commands, template_words(table))) {
        return std::nullopt;
    }
    return fleet;
}

int run(const std::string& word, const std::string& server, const std::string& service,
        const fleet_scan& fleet) {
    const std::vector<ServiceInfo> services = operand_services(fleet, server, service);
    if (localpath::server(server).empty()) {
        return error_status("Server not found: ", server);
    }
    if (!services.empty()) {
        const server_env_manager env(server);
        const std::string problem = env.is_valid() ? env.remote_base_problem() : "";
        if (!problem.empty()) {
            return error_status(problem);
        }
    }
    if (word == "install" && server_install::server_ready(server)) {
        return install_services(server, services);
    }
    for (const auto& info : services) {
        if (const int status = run_one(word, server, info, services.size() == 1); status != 0) {
            return status;
        }
    }
    return 0;
}

int diff(const std::string& server, const std::string& service, const fleet_scan& fleet) {
    const std::vector<ServiceInfo> services = operand_services(fleet, server, service);
    if (localpath::server(server).empty()) {
        return error_status("Server not found: ", server);
    }
    const server_env_manager env(server);
    int status = 0;
    for (const auto& info : services) {
        if (info.local_template_path.empty() || !env.is_valid()) {
            status = error_status("Failed to initialize service");
        } else if (!template_command_exists(info.template_name, "install")) {
            std::cout << "No command script for " << info.template_name << " : install\n";
        } else if (!print_install_diff(env, server, info)) {
            status = 1;
        }
    }
    return status;
}

}  // namespace velmora::template_path
