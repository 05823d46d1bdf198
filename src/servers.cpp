// The registry of configured servers (a scan of every config directory, no index file),
// create-server, the parallel overview and the details of one server.
#include "servers.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>

#include "config.h"
#include "directories.h"
#include "fanout.h"
#include "files.h"
#include "json.h"
#include "names.h"
#include "parallel.h"
#include "process.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"
#include "service_runner.h"
#include "services.h"
#include "tableprint.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

using server_visitor = std::function<bool(const ServerInfo&)>;

// Calls `visit` for each valid server of one `servers` directory, in the order the file
// system lists them, until it returns false; prints why an entry is left out. Returns false
// when `visit` stopped the scan.
bool visit_servers_dir(const std::string& dir, const server_visitor& visit) {
    // A link whose target cannot be tested (it lies in a directory that may not be searched)
    // is passed over, as a dangling one is, rather than failing the registry.
    const auto visit_entry = [&](const fs::directory_entry& entry) {
        if (!check_plain_name(entry, "server")) {
            return true;
        }
        const std::string name = entry.path().filename().string();
        const server_env_manager env(name);
        if (!env.is_valid()) {
            error("Invalid server environment file: ", entry.path().string());
            return true;
        }
        return visit({name, env.get_SSH_HOST(), env.get_SSH_USER(), env.get_SSH_PORT()});
    };
    return for_each_subdirectory(dir, visit_entry, unsettled_entry::skip);
}

// Calls `visit` for each valid server of every config directory, in scan order, until it
// returns false.
void visit_configured_servers(const server_visitor& visit) {
    const std::size_t count = gConfig().get_local_config_directories().size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string dir = localpath::config_servers(static_cast<int>(i));
        std::error_code ec;
        if (dir.empty() || !fs::exists(dir, ec)) {
            continue;
        }
        if (!visit_servers_dir(dir, visit)) {
            return;
        }
    }
}

// Adds the commands of every service to `commands`; stops once it holds all of `ceiling`.
// Keeps each server's scan in `fleet` when one is given.
void collect_used_commands(std::set<std::string>& commands, const std::set<std::string>* ceiling,
                           std::map<std::string, server_services>* fleet) {
    const auto complete = [&] {
        return ceiling != nullptr &&
               std::includes(commands.begin(), commands.end(), ceiling->begin(), ceiling->end());
    };
    if (complete()) {
        return;
    }
    // Every service of one template offers the same commands: listing each template directory
    // once, from the scan's own record of the service, keeps completion fast on a large fleet
    // without changing its answer.
    std::set<std::string> templates_seen;
    visit_configured_servers([&](const ServerInfo& server) {
        server_services scanned = scan_server_services(server.name);
        for (const auto& service : scanned.resolved) {
            if (!templates_seen.insert(service.local_template_path).second) {
                continue;
            }
            commands.merge(get_template_commands(service.local_template_path));
            if (complete()) {
                return false;
            }
        }
        if (fleet != nullptr) {
            fleet->emplace(server.name, std::move(scanned));
        }
        return true;
    });
}

// Returns the first config directory's servers directory, creating it when `init` has not
// made it yet; "" (after a message) when no config directory is registered.
std::string first_servers_dir() {
    const std::string dir = localpath::config_servers(0);
    if (dir.empty()) {
        print_no_config_directories();
        return {};
    }
    if (!fs::exists(dir)) {
        fs::create_directory(dir);
    }
    return dir;
}

// Returns $USER, or where that is unset or empty (cron, containers) the name of the user id's
// entry in the password database; "" when neither gives one.
std::string login_name() {
    const char* user = std::getenv("USER");
    if (user != nullptr && user[0] != '\0') {
        return user;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return {};
    }
    return found->pw_name;
}

void write_default_server_env(const std::string& path, const std::string& name,
                              const std::string& user) {
    std::ofstream file(path, std::ios::trunc);
    if (!file) {
        return;
    }
    file << "SSH_HOST=" << name << "\n"
         << "SSH_USER=" << user << "\n"
         << "SSH_PORT=" << 22 << "\n"
         << "\n"
         << "VELMORA_DIR=/home/" << user << "/.velmora\n";
}

void print_next_steps(const std::string& name) {
    std::cout << "Server created successfully: " << name << "\n"
              << "Please complete the installation:\n"
              << "1) edit the server configuration: velmora edit " << name << "\n"
              << "2) test ssh is working:           velmora ssh " << name << "\n"
              << "3) install velmora-agent:       velmora install " << name << " velmora-agent\n"
              << "\n";
}

// Returns the health marks of every service, in service name order, each followed by a blank.
std::string health_text(const services_status& status) {
    std::string text;
    for (const auto& [service, st] : status) {
        text += service_runner::HealthStatus2String(st.health) + " ";
    }
    return text;
}

// Returns each port in decimal followed by a blank, in the given order.
std::string ports_in_order(const std::vector<int>& ports) {
    std::string text;
    for (int port : ports) {
        text += std::to_string(port) + " ";
    }
    return text;
}

// Returns every distinct port of every service, ascending, each followed by a blank.
std::string ports_text(const services_status& status) {
    std::set<int> ports;
    for (const auto& [service, st] : status) {
        ports.insert(st.ports.begin(), st.ports.end());
    }
    return ports_in_order({ports.begin(), ports.end()});
}

// Prints whether the server answers over ssh. The services probe has run by then: when ssh
// itself could not reach the server there, the server is not dialled a second time.
void print_ssh_status(const server_env_manager& env, const agent_report& probe) {
    std::cout << "\nServer Status:\n" << std::string(40, '-') << "\n";
    const bool online = !probe.unreachable && remote::probe_online(env.target());
    std::cout << (online ? "Status: Online" : "Status: Offline") << "\n";
}

void print_server_configuration(const std::string& name, const server_env_manager& env) {
    tableprint table("Server Configuration: " + name, true);
    table.add_row({"Key", "Value"});
    for (const auto& [key, value] : env.get_variables()) {
        table.add_row({key, value});
    }
    table.print();
}

void print_server_services(const std::string& name, const services_status& services) {
    tableprint table("Services: " + name, false);
    table.add_row({"Status", "Service", "Ports"});
    for (const auto& [service, st] : services) {
        table.add_row(
            {service_runner::HealthStatus2String(st.health), service, ports_in_order(st.ports)});
    }
    table.print();
}

// While it lives, what the program writes to std::cout goes to standard error: a JSON
// document must be all there is on standard output, yet the probes' own notices (a template
// that is not found is reported on standard output) must not be lost.
class stdout_to_stderr {
  public:
    stdout_to_stderr() : saved_(std::cout.rdbuf(std::cerr.rdbuf())) {}
    ~stdout_to_stderr() { std::cout.rdbuf(saved_); }
    stdout_to_stderr(const stdout_to_stderr&) = delete;
    stdout_to_stderr& operator=(const stdout_to_stderr&) = delete;

  private:
    std::streambuf* saved_;
};

// Returns the probe of every server, at most `at_once` at a time, each row added to `table`
// as its probe ends.
std::vector<agent_report> probe_servers(const std::vector<ServerInfo>& servers, std::size_t at_once,
                                        tableprint& table) {
    std::vector<agent_report> reports(servers.size());
    std::mutex table_lock;
    for_each_bounded(servers.size(), at_once, [&](std::size_t i) {
        const ServerInfo& server = servers[i];
        reports[i] = service_runner::probe_agent(server.name);
        const services_status& status = reports[i].services;
        const std::vector<std::string> row = {server.name, server.ssh_host, health_text(status),
                                              ports_text(status)};
        const std::lock_guard<std::mutex> guard(table_lock);
        table.add_row(row);
    });
    return reports;
}

// Says on standard error why the server's probe failed, when it did and the probe has not
// said so itself.
void print_probe_warning(const std::string& name, const agent_report& report) {
    if (!report.reached && !report.announced) {
        warning(name, ": ", report.reason);
    }
}

}  // namespace

std::vector<ServerInfo> get_configured_servers() {
    std::vector<ServerInfo> servers;
    visit_configured_servers([&servers](const ServerInfo& server) {
        servers.push_back(server);
        return true;
    });
    return servers;
}

fleet_scan scan_fleet() {
    fleet_scan fleet;
    collect_used_commands(fleet.commands, nullptr, &fleet.servers);
    return fleet;
}

void get_all_used_commands(std::set<std::string>& commands) {
    collect_used_commands(commands, nullptr, nullptr);
}

void get_all_used_commands_up_to(std::set<std::string>& commands,
                                 const std::set<std::string>& ceiling) {
    collect_used_commands(commands, &ceiling, nullptr);
}

bool create_server(const std::string& name) {
    const std::string existing = localpath::server(name);
    if (!existing.empty()) {
        error("Server name already exists: ", name, "\nCurrent server path: ", existing);
        return false;
    }
    // Everything that can refuse is settled before anything is made, so a retry is never met
    // by a half-made server.
    const std::string user = login_name();
    if (user.empty()) {
        error("The environment variable USER is not set");
        return false;
    }
    const std::string servers_dir = first_servers_dir();
    if (servers_dir.empty()) {
        return false;
    }
    const std::string dir = servers_dir + "/" + name;
    fs::create_directory(dir);
    write_default_server_env(dir + "/server.env", name, user);
    create_service(name, "velmora-agent", "velmora-agent", true);
    print_next_steps(name);
    return true;
}

bool list_servers(bool json) {
    const std::vector<ServerInfo> servers = get_configured_servers();
    const std::optional<std::size_t> at_once = plan_fanout(servers.size());
    if (!at_once) {
        return false;
    }
    tableprint table("All Velmora Servers", false);
    table.add_row({"Name", "Address", "Health", "Ports"});
    if (json) {
        std::vector<agent_report> reports;
        {
            const stdout_to_stderr guard;
            reports = probe_servers(servers, *at_once, table);
        }
        std::cout << json_fleet(servers, reports);
        return true;
    }
    const std::vector<agent_report> reports = probe_servers(servers, *at_once, table);
    table.print();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        print_probe_warning(servers[i].name, reports[i]);
    }
    return true;
}

bool show_server_details(const std::string& server_name, bool json) {
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        error("Invalid server environment file: ", server_name);
        return false;
    }
    if (json) {
        const ServerInfo info{server_name, env.get_SSH_HOST(), env.get_SSH_USER(),
                              env.get_SSH_PORT()};
        agent_report report;
        {
            const stdout_to_stderr guard;
            report = service_runner::probe_agent(env);
        }
        std::cout << json_server(info, report) << "\n";
        return true;
    }
    // The reason a probe failed belongs under the status, so the services are probed first.
    const agent_report report = service_runner::probe_agent(env);
    const std::string host = env.get_variable("SSH_HOST");
    if (!host.empty()) {
        print_ssh_status(env, report);
    }
    print_probe_warning(server_name, report);
    std::cout << "\n\n";
    print_server_configuration(server_name, env);
    print_server_services(server_name, report.services);
    return true;
}

}  // namespace velmora
