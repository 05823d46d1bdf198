// Resolving services, listing a server's services, their commands and backups; create-service.
#include "services.h"

#include <filesystem>
#include <iostream>
#include <map>

#include "config.h"
#include "directories.h"
#include "envmanager.h"
#include "templates.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// Returns false after printing "Error: Invalid KIND name: NAME" (unless silent) when a
// non-empty name could reach outside its directory.
bool plain_or_refused(const char* kind, const std::string& name, bool silent) {
    return silent ? name.empty() || is_plain_name(name) : check_plain_name(kind, name);
}

// The hint names a template of the service's own name when there is one.
void print_create_first(const std::string& server, const std::string& service) {
    template_info same_name;
    const std::string hint = get_template_info(service, same_name) ? service : "TEMPLATE";
    std::cerr << "Error: you need to create that service first, with:  velmora create-service "
              << server << " " << hint << " " << service << "\n";
}

// Template lookups of one scan: a fleet's services share a few templates, and completion
// scans every service at each Tab press. Only found templates are kept, so a missing one
// still prints its warning for every service that names it.
struct template_memo {
    std::map<std::string, template_info> found;

    bool lookup(const std::string& name, template_info& info) {
        if (const auto it = found.find(name); it != found.end()) {
            info = it->second;
            return true;
        }
        if (!get_template_info(name, info)) {
            return false;
        }
        found.emplace(name, info);
        return true;
    }
};

// Resolves SERVICE of SERVER whose local directory is `dir`; prints why it cannot.
ServiceInfo resolve_service(const std::string& server, const std::string& service,
                            const std::string& dir, template_memo& templates) {
    const std::string env_file = (fs::path(dir) / "service.env").string();
    envmanager env(env_file);
    if (!env.load()) {
        if (!fs::exists(dir)) {
            print_create_first(server, service);
        } else {
            std::cerr << "Error: service malformed - service.env missing from " << env_file << "\n";
        }
        return {};
    }
    const std::string template_name = env.get_variable("TEMPLATE");
    if (template_name.empty()) {
        std::cerr << "Error: TEMPLATE variable not defined in " << env_file << "\n";
        return {};
    }
    template_info info;
    if (!templates.lookup(template_name, info)) {
        std::cerr << "Error: Template '" << template_name << "' not found\n";
        return {};
    }
    return {service, template_name, dir, info.local_template_path,
            info.local_template_path + "/_default.env"};
}

// Appends every resolvable service found in one config directory's copy of the server;
// each resolves through `server_dir`, the copy that the first config directory holds.
void scan_server_dir(const std::string& server, const fs::path& dir, const std::string& server_dir,
                     template_memo& templates, std::vector<ServiceInfo>& out) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!names_directory(entry)) {
            continue;
        }
        if (!has_plain_name(entry, "service")) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        ServiceInfo info = resolve_service(server, name, server_dir + "/" + name, templates);
        if (!info.template_name.empty()) {
            out.push_back(std::move(info));
        }
    }
}

// Returns the resolved service, or an empty record (no template path) after "Error: Service
// not found: ...".
ServiceInfo found_service(const std::string& server, const std::string& service) {
    ServiceInfo info = get_service_info(server, service);
    if (info.local_template_path.empty()) {
        std::cerr << "Error: Service not found: " << service << "\n";
    }
    return info;
}

bool is_command_script(const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    return names_regular_file(entry) && path.extension() == ".sh" &&
           path.filename().string().rfind('_', 0) != 0;
}

void print_no_server(const std::string& server) {
    std::cerr << "Error: Couldn't locate server " << server << " in any config directory\n"
              << "Please check the server name is correct and try again\n"
              << "You can list all servers with 'velmora servers'\n"
              << "You can create a new server with 'velmora create-server " << server << "'\n";
}

void print_no_template(const std::string& template_name) {
    std::cerr << "Error: Template '" << template_name << "' not found\n"
              << "Please check the template name is correct and try again\n"
              << "You can list all templates with 'velmora templates'\n"
              << "You can create a new template with 'velmora create-template " << template_name
              << "'\n";
}

void print_created(const std::string& server, const std::string& service) {
    std::cout << "Service " << service << " created successfully\n"
              << "\n"
              << "To complete the installation, please:\n"
              << "1. edit the service.env file:     velmora edit " << server << " " << service
              << "\n"
              << "2. install the remote service:    velmora install " << server << " " << service
              << "\n";
}

// Returns the template to create the service from, or an empty record after printing why
// (unless silent).
template_info creation_source(const std::string& server, const std::string& template_name,
                              const std::string& service, bool silent) {
    const std::string dir = localpath::service(server, service);
    if (dir.empty()) {
        if (!silent) {
            print_no_server(server);
        }
        return {};
    }
    if (fs::exists(dir)) {
        if (!silent) {
            std::cerr << "Error: Service already exists: " << service << "\n"
                      << "Current service path: " << dir << "\n";
        }
        return {};
    }
    template_info info;
    if (!get_template_info(template_name, info)) {
        if (!silent) {
            print_no_template(template_name);
        }
        return {};
    }
    return info;
}

}  // namespace

ServiceInfo get_service_info(const std::string& server_name, const std::string& service_name) {
    if (server_name.empty() || service_name.empty() ||
        !plain_or_refused("server", server_name, false) ||
        !plain_or_refused("service", service_name, false)) {
        return {};
    }
    const std::string dir = localpath::service(server_name, service_name);
    if (dir.empty()) {
        return {};
    }
    template_memo templates;
    return resolve_service(server_name, service_name, dir, templates);
}

std::vector<ServiceInfo> get_server_services_info(const std::string& server_name) {
    std::vector<ServiceInfo> services;
    if (server_name.empty()) {
        return services;
    }
    if (gConfig().get_local_config_directories().empty()) {
        print_no_config_directories();
        return services;
    }
    if (!plain_or_refused("server", server_name, false)) {
        return services;
    }
    const std::string server_dir = localpath::server(server_name);
    template_memo templates;
    for (int i = 0; i < localpath::num_config_directories(); ++i) {
        const std::string servers = localpath::config_servers(i);
        if (servers.empty()) {
            std::cerr << "Error: Server directory not found: " << servers << "\n";
            return services;
        }
        const fs::path dir = fs::path(servers) / server_name;
        if (fs::exists(dir)) {
            scan_server_dir(server_name, dir, server_dir, templates, services);
        }
    }
    return services;
}

std::set<std::string> get_used_commands(const std::string& server_name,
                                        const std::string& service_name) {
    std::set<std::string> commands;
    if (server_name.empty() || service_name.empty()) {
        return commands;
    }
    const std::string template_path = found_service(server_name, service_name).local_template_path;
    if (template_path.empty()) {
        return commands;
    }
    return get_template_commands(template_path);
}

std::set<std::string> get_template_commands(const std::string& template_path) {
    std::set<std::string> commands;
    for (const auto& entry : fs::directory_iterator(template_path)) {
        if (is_command_script(entry)) {
            commands.insert(entry.path().stem().string());
        }
    }
    return commands;
}

bool create_service(const std::string& server_name, const std::string& template_name,
                    const std::string& service_name, bool silent) {
    if (server_name.empty() || template_name.empty() || service_name.empty()) {
        return false;
    }
    if (!plain_or_refused("server", server_name, silent) ||
        !plain_or_refused("template", template_name, silent) ||
        !plain_or_refused("service", service_name, silent)) {
        return false;
    }
    const template_info source = creation_source(server_name, template_name, service_name, silent);
    if (source.local_template_path.empty()) {
        return false;
    }
    const std::string dir = localpath::service(server_name, service_name);
    fs::create_directory(dir);
    if (!recursive_copy(source.local_template_path + "/example", dir)) {
        // A service without all of its example's files is no service: a retry must find
        // the name free.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return false;
    }
    if (!silent) {
        print_created(server_name, service_name);
    }
    return true;
}

std::set<std::string> list_backups(const std::string& server_name,
                                   const std::string& service_name) {
    std::set<std::string> backups;
    if (server_name.empty() || service_name.empty()) {
        return backups;
    }
    const ServiceInfo info = found_service(server_name, service_name);
    if (info.local_template_path.empty()) {
        return backups;
    }
    const std::string dir = localpath::backups_path();
    if (dir.empty() || !fs::exists(dir)) {
        return backups;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!names_regular_file(entry) || entry.path().extension() != ".tgz" ||
            name.find(info.template_name) == std::string::npos) {
            continue;
        }
        // One name per line is the completion protocol; a control byte would break it.
        if (!has_plain_name(entry, "backup file")) {
            continue;
        }
        backups.insert(name);
    }
    return backups;
}

}  // namespace velmora
