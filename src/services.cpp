// Resolving services, listing a server's services and their commands; create-service.
#include "services.h"

#include <filesystem>
#include <iostream>
#include <map>

#include "config.h"
#include "directories.h"
#include "env_files.h"
#include "envmanager.h"
#include "files.h"
#include "names.h"
#include "report.h"
#include "templates.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// The hint names a template of the service's own name when there is one.
void print_create_first(const std::string& server, const std::string& service) {
    template_info same_name;
    const std::string hint = get_template_info(service, same_name) ? service : "TEMPLATE";
    error("you need to create that service first, with:  velmora create-service ", server, " ",
          hint, " ", service);
}

// Template lookups of one scan: a fleet's services share a few templates, and completion
// scans every service at each Tab press. Only found templates are kept, so a missing one
// still prints its warning for every service that names it.
struct template_memo {
    // Keyed by template name and never refreshed, so a memo must live no longer than one scan or
    // lookup.
    std::map<std::string, template_info> found;

    // Fills `info` from an earlier hit, or else asks get_template_info and keeps a copy of what it
    // found. Ten services on one template cost one successful lookup; ten services naming a
    // missing template cost ten failed ones.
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
    const auto env = read_env_file(env_file);
    if (!env) {
        // The directory is tested only after the read failed, to choose the message: no directory
        // means the service was never created, while a directory without a readable service.env is
        // a broken service.
        if (!fs::exists(dir)) {
            print_create_first(server, service);
        } else {
            error("service malformed - service.env missing from ", env_file);
        }
        return {};
    }
    const std::string template_name = env->get_variable("TEMPLATE");
    if (template_name.empty()) {
        error("TEMPLATE variable not defined in ", env_file);
        return {};
    }
    template_info info;
    if (!templates.lookup(template_name, info)) {
        print_template_not_found(template_name, false);
        return {};
    }
    // The values go in by position, in the order of ServiceInfo's fields. All five are strings, so
    // a swapped pair or a field added in the middle would still compile and mix up the paths.
    return {service, template_name, dir, info.local_template_path,
            info.local_template_path + "/_default.env"};
}

// Appends every resolvable service found in one config directory's copy of the server;
// each resolves through `server_dir`, the copy that the first config directory holds.
void scan_server_dir(const std::string& server, const fs::path& dir, const std::string& server_dir,
                     template_memo& templates, server_services& out) {
    for_each_subdirectory(dir.string(), [&](const fs::directory_entry& entry) {
        if (!check_plain_name(entry, "service")) {
            return true;
        }
        const std::string name = entry.path().filename().string();
        // Only the name comes from the directory being walked. A service that exists in `dir` but
        // not under `server_dir` therefore gets the create-service hint and counts as unresolved.
        ServiceInfo info = resolve_service(server, name, server_dir + "/" + name, templates);
        // An empty template name marks failure: resolve_service returns a blank record on each
        // failing path and rejects an empty TEMPLATE before it builds a full one.
        if (!info.template_name.empty()) {
            // Appended without a check for duplicates: a service present in two config directories
            // is listed once for each.
            out.resolved.push_back(std::move(info));
        } else {
            out.unresolved.insert(name);
        }
        return true;
    });
}

bool is_command_script(const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    return names_regular_file(entry) && is_command_script_name(path.filename().string());
}

void print_no_server(const std::string& server) {
    error("Couldn't locate server ", server,
          " in any config directory\nPlease check the server name is correct and try again\nYou "
          "can list all servers with 'velmora servers'\nYou can create a new server with 'velmora "
          "create-server ",
          server, "'");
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
    // The checks run from server to service name to template, and the first that fails is the only
    // one reported here. An empty path means that the server was not found.
    const std::string dir = localpath::service(server, service);
    if (dir.empty()) {
        if (!silent) {
            print_no_server(server);
        }
        return {};
    }
    // Anything at that path blocks the name, a plain file as well as a directory.
    if (fs::exists(dir)) {
        if (!silent) {
            error("Service already exists: ", service, "\nCurrent service path: ", dir);
        }
        return {};
    }
    template_info info;
    if (!get_template_info(template_name, info)) {
        if (!silent) {
            print_template_not_found(template_name, true);
        }
        return {};
    }
    return info;
}

}  // namespace

// Returns a record with all fields blank when the service does not resolve. Empty names and an
// unknown server give it silently; later failures are explained by resolve_service.
ServiceInfo get_service_info(const std::string& server_name, const std::string& service_name) {
    if (server_name.empty() || service_name.empty()) {
        return {};
    }
    const std::string dir = localpath::service(server_name, service_name);
    if (dir.empty()) {
        return {};
    }
    template_memo templates;
    return resolve_service(server_name, service_name, dir, templates);
}

ServiceInfo service_for_run(const std::string& server_name, const std::string& service_name) {
    ServiceInfo info = get_service_info(server_name, service_name);
    // The name is put back because a failed lookup blanks it. service_runner's constructor ignores
    // a record without a name; with the name and no template path it adopts the record and stays
    // uninitialized.
    info.service_name = service_name;
    return info;
}

server_services scan_server_services(const std::string& server_name) {
    server_services services;
    if (server_name.empty()) {
        return services;
    }
    if (gConfig().get_local_config_directories().empty()) {
        print_no_config_directories();
        return services;
    }
    const std::string server_dir = localpath::server(server_name);
    // One memo serves all the config directories, so a template found for the first is not looked
    // up again for the next.
    template_memo templates;
    for (int i = 0; i < localpath::num_config_directories(); ++i) {
        const std::string servers = localpath::config_servers(i);
        // Ends the whole scan, not just this directory; services gathered from earlier directories
        // are still returned.
        if (servers.empty()) {
            error("Server directory not found: ", servers);
            return services;
        }
        const fs::path dir = fs::path(servers) / server_name;
        // A server need not be in each config directory; those without it are passed over
        // silently.
        if (fs::exists(dir)) {
            scan_server_dir(server_name, dir, server_dir, templates, services);
        }
    }
    return services;
}

std::vector<ServiceInfo> get_server_services_info(const std::string& server_name) {
    return scan_server_services(server_name).resolved;
}

// Returns the script names without their extension, so "status.sh" gives "status". REQUIRES: a
// readable directory, since the iterator throws on a path that is empty or missing.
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
    const template_info source = creation_source(server_name, template_name, service_name, silent);
    if (source.local_template_path.empty()) {
        return false;
    }
    // creation_source has just found this path non-empty and unused, so the cleanup below removes
    // only what this call made.
    const std::string dir = localpath::service(server_name, service_name);
    fs::create_directory(dir);
    // Nothing else here writes service.env: the example has to bring it, with TEMPLATE set, for
    // resolve_service to accept the new service.
    if (!recursive_copy(source.local_template_path + "/example", dir)) {
        // A service without all of its example's files is no service: a retry must find
        // the name free.
        std::error_code ignored;
        // The overload taking an error code does not throw on a filesystem error, so the caller
        // still gets false when the removal fails too.
        fs::remove_all(dir, ignored);
        return false;
    }
    if (!silent) {
        print_created(server_name, service_name);
    }
    return true;
}

}  // namespace velmora
