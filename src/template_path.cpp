// The template-command path: a command word that some template offers, run on one named
// service or on every service of the named server.
#include "template_path.h"

#include <iostream>

#include "directories.h"
#include "names.h"
#include "report.h"
#include "servers.h"
#include "service_runner.h"
#include "services.h"

namespace velmora::template_path {
namespace {

int die(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

std::string operand(const std::vector<std::string>& args, std::size_t index) {
    return args.size() > index + 2 ? args[index + 2] : "";
}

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

}  // namespace

int run(const std::string& cmd, const std::vector<std::string>& args,
        const std::set<std::string>& own_words) {
    const fleet_scan fleet = scan_fleet();
    if (!is_known_command(cmd, fleet.commands, own_words)) {
        return 1;
    }
    const std::string server = operand(args, 0);
    const std::string service = operand(args, 1);
    if (!check_plain_name({{"server", server}, {"service", service}})) {
        return 1;
    }
    if (server.empty()) {
        return error_status(cmd, " command requires server name and optionally service name");
    }
    const std::vector<ServiceInfo> services = operand_services(fleet, server, service);
    if (localpath::server(server).empty()) {
        return error_status("Server not found: ", server);
    }
    for (const auto& info : services) {
        service_runner runner(server, info);
        if (!runner.initialized()) {
            return error_status("Failed to initialize service");
        }
        if (!runner.run_command(cmd)) {
            return die(cmd + " failed.");
        }
    }
    return 0;
}

}  // namespace velmora::template_path
