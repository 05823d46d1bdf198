// The registry of configured servers (a scan of every config directory, no index file) and
// create-server.
#include "servers.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include "config.h"
#include "directories.h"
#include "files.h"
#include "names.h"
#include "report.h"
#include "server_env_manager.h"
#include "services.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

using server_visitor = std::function<bool(const registered_server&)>;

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
        const auto env = std::make_shared<const server_env_manager>(name);
        if (!env->is_valid()) {
            error("Invalid server environment file: ", entry.path().string());
            return true;
        }
        const ServerInfo info{name, env->get_SSH_HOST(), env->get_SSH_USER(), env->get_SSH_PORT()};
        return visit({info, env});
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

// Adds the commands of every service to `commands`; stops once it holds all of `ceiling`, or
// once it has read `budget` servers. Keeps each server's scan in `fleet` when one is given.
// Returns whether `commands` holds all of `ceiling`.
bool collect_used_commands(std::set<std::string>& commands, const std::set<std::string>* ceiling,
                           std::map<std::string, server_services>* fleet,
                           std::size_t budget = SIZE_MAX) {
    const auto complete = [&] {
        return ceiling != nullptr &&
               std::includes(commands.begin(), commands.end(), ceiling->begin(), ceiling->end());
    };
    if (complete()) {
        return true;
    }
    // Every service of one template offers the same commands: listing each template directory
    // once, from the scan's own record of the service, keeps completion fast on a large fleet
    // without changing its answer.
    std::set<std::string> templates_seen;
    bool done = false;
    std::size_t read = 0;
    visit_configured_servers([&](const registered_server& server) {
        if (read++ == budget) {
            return false;
        }
        server_services scanned = scan_server_services(server.info.name);
        for (const auto& service : scanned.resolved) {
            if (!templates_seen.insert(service.local_template_path).second) {
                continue;
            }
            commands.merge(get_template_commands(service.local_template_path));
            if (complete()) {
                done = true;
                return false;
            }
        }
        if (fleet != nullptr) {
            fleet->emplace(server.info.name, std::move(scanned));
        }
        return true;
    });
    return done;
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

// Returns the home directory the user most likely has on a new server: root's is /root.
std::string default_remote_home(const std::string& user) {
    return user == "root" ? "/root" : "/home/" + user;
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
         << "VELMORA_DIR=" << default_remote_home(user) << "/.velmora\n";
}

void print_next_steps(const std::string& name) {
    std::cout << "Server created successfully: " << name << "\n"
              << "Please complete the installation:\n"
              << "1) edit the server configuration: velmora edit " << name << "\n"
              << "2) test ssh is working:           velmora ssh " << name << "\n"
              << "3) install velmora-agent:       velmora install " << name << " velmora-agent\n"
              << "\n";
}

}  // namespace

std::vector<registered_server> registered_servers() {
    std::vector<registered_server> servers;
    visit_configured_servers([&servers](const registered_server& server) {
        servers.push_back(server);
        return true;
    });
    return servers;
}

std::vector<ServerInfo> infos_of(const std::vector<registered_server>& servers) {
    std::vector<ServerInfo> infos;
    infos.reserve(servers.size());
    for (const registered_server& server : servers) {
        infos.push_back(server.info);
    }
    return infos;
}

std::vector<ServerInfo> get_configured_servers() {
    return infos_of(registered_servers());
}

fleet_scan scan_fleet() {
    fleet_scan fleet;
    collect_used_commands(fleet.commands, nullptr, &fleet.servers);
    return fleet;
}

fleet_scan scan_one_server(const std::string& name) {
    fleet_scan fleet;
    const std::string dir = localpath::server(name);
    if (dir.empty()) {
        return fleet;
    }
    if (!server_env_manager(name).is_valid()) {
        error("Invalid server environment file: ", dir);
        return fleet;
    }
    fleet.servers.emplace(name, scan_server_services(name));
    return fleet;
}

void get_all_used_commands(std::set<std::string>& commands) {
    collect_used_commands(commands, nullptr, nullptr);
}

void get_all_used_commands_up_to(std::set<std::string>& commands,
                                 const std::set<std::string>& ceiling) {
    collect_used_commands(commands, &ceiling, nullptr);
}

bool get_all_used_commands_within(std::set<std::string>& commands,
                                  const std::set<std::string>& ceiling, std::size_t servers) {
    return collect_used_commands(commands, &ceiling, nullptr, servers);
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

}  // namespace velmora
