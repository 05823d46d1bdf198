// The fleet's summary for completion, kept in a cache file (fleet_cache_file) with the stamp
// of every path the scan depends on (a directory's stamp changes when an entry is added or
// removed, a file's when it is edited or replaced) and the environment values its server.env
// files expanded; a Tab press compares them with stat alone, reading no file of the fleet but
// the cache, with one read.
#include "fleet_cache.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "config.h"
#include "directories.h"
#include "envmanager.h"
#include "file_stamps.h"
#include "files.h"
#include "fleet_cache_file.h"
#include "private_cache.h"
#include "servers.h"
#include "templates.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// While it lives, what the program writes on standard output and error is held here.
class held_streams {
  public:
    held_streams() : out_(std::cout.rdbuf(held_.rdbuf())), err_(std::cerr.rdbuf(held_.rdbuf())) {}
    ~held_streams() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    held_streams(const held_streams&) = delete;
    held_streams& operator=(const held_streams&) = delete;
    bool empty() const { return held_.str().empty(); }

  private:
    std::ostringstream held_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// While it lives, every environment variable an expansion looks up is kept in `key`.
class environment_recorder {
  public:
    explicit environment_recorder(fleet_key& key) {
        envmanager::observe_environment([&key](const std::string& name, const char* value) {
            key.environment.emplace(
                name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
        });
    }
    ~environment_recorder() { envmanager::observe_environment({}); }
    environment_recorder(const environment_recorder&) = delete;
    environment_recorder& operator=(const environment_recorder&) = delete;
};

void stamp(stamped_paths& files, const std::string& path) {
    files.emplace_back(path, file_stamp(path));
}

// Stamps each symbolic link in `dir`: one that dangles names nothing a scan keeps, and its
// target can appear without the directory changing.
void stamp_links(stamped_paths& files, const std::string& dir) {
    try {
        for_each_entry_name(dir, [&](const char* name, unsigned char type) {
            if (type == DT_LNK || type == DT_UNKNOWN) {
                stamp(files, dir + "/" + name);
            }
        });
    } catch (const std::exception&) {
        stamp(files, dir);
    }
}

// Stamps a template directory and each of its entries named as a command: a link among them
// can stop or start naming a regular file without the directory changing.
void stamp_template(stamped_paths& files, const std::string& path) {
    stamp(files, path);
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; it != end && !ec; it.increment(ec)) {
        if (is_command_script_name(it->path().filename().string())) {
            stamp(files, it->path().string());
        }
    }
}

// Stamps what the registry read: the servers directories (an entry added, removed or
// replaced changes them), the links among their entries and each server's server.env.
void stamp_registry(stamped_paths& files, const fleet_summary& summary) {
    const int config_dirs = localpath::num_config_directories();
    for (int i = 0; i < config_dirs; ++i) {
        stamp(files, localpath::config_servers(i));
        stamp_links(files, localpath::config_servers(i));
    }
    std::set<std::string> names;
    for (const ServerInfo& server : summary.servers) {
        if (names.insert(server.name).second) {
            stamp(files, localfile::server_env(server.name));
        }
    }
}

// Stamps what the command scan read besides: the template roots, each server's copies (a
// service added or removed changes them) and the links among their entries, each
// service.env, each template used and its scripts.
void stamp_commands(stamped_paths& files, const fleet_summary& summary, const fleet_scan& scan) {
    std::vector<std::string> roots;
    get_all_template_config_directories(roots);
    for (const std::string& root : roots) {
        stamp(files, root);
    }
    const int config_dirs = localpath::num_config_directories();
    std::set<std::string> names;
    std::set<std::string> templates;
    for (const ServerInfo& server : summary.servers) {
        if (!names.insert(server.name).second) {
            continue;
        }
        // A copy that is missing needs no stamp: its servers directory's stamp changes when
        // it is made.
        for (int i = 0; i < config_dirs; ++i) {
            const std::string copy = localpath::config_servers(i) + "/" + server.name;
            if (std::string copy_stamp = file_stamp(copy); copy_stamp != "-") {
                files.emplace_back(copy, std::move(copy_stamp));
                stamp_links(files, copy);
            }
        }
        if (const auto it = scan.servers.find(server.name); it != scan.servers.end()) {
            for (const ServiceInfo& service : it->second.resolved) {
                stamp(files, service.local_service_path + "/service.env");
                templates.insert(service.local_template_path);
            }
        }
    }
    for (const std::string& path : templates) {
        stamp_template(files, path);
    }
}

// Scans the fleet with everything it prints held back; returns nothing when it printed
// anything or failed, so the caller's own scan prints it as it always does.
std::optional<fleet_summary> clean_scan(fleet_key& key) {
    try {
        const held_streams held;
        fleet_summary summary;
        fleet_scan scan;
        {
            const environment_recorder recorder(key);
            summary.servers = get_configured_servers();
            scan = scan_fleet();
        }
        summary.commands = std::move(scan.commands);
        for (int i = 0; i < localpath::num_config_directories(); ++i) {
            key.roots.push_back(localpath::config_servers(i));
        }
        stamp_registry(key.registry_files, summary);
        stamp_commands(key.command_files, summary, scan);
        if (!held.empty()) {
            return std::nullopt;
        }
        return summary;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether no stamped path changed shortly before the scan began: a file changed then may
// change again within the same tick of its file system's clock, its stamp unchanged.
bool settled(const fleet_key& key, std::int64_t scan_start) {
    for (const stamped_paths* files : {&key.registry_files, &key.command_files}) {
        for (const auto& [path, stamp] : *files) {
            if (!stamp_settled_before(stamp, scan_start)) {
                return false;
            }
        }
    }
    return true;
}

std::string cache_file_name(const std::string& context) {
    std::ostringstream name;
    name << "fleet-" << std::hex << std::hash<std::string>{}(context);
    return name.str();
}

// Whether the commands of `summary` are every command the templates hold.
bool offers_every_command(const fleet_summary& summary) {
    const auto ceiling = commands_of_all_templates();
    return ceiling && std::includes(summary.commands.begin(), summary.commands.end(),
                                    ceiling->begin(), ceiling->end());
}

}  // namespace

std::optional<std::set<std::string>> commands_of_all_templates() {
    std::vector<template_info> templates;
    get_templates(templates);
    std::set<std::string> commands;
    for (const auto& info : templates) {
        std::error_code ec;
        for (fs::directory_iterator it(info.local_template_path, ec), end; it != end && !ec;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (is_command_script_name(name)) {
                commands.insert(name.substr(0, name.size() - 3));
            }
        }
        if (ec) {
            return std::nullopt;
        }
    }
    return commands;
}

bool kept_fleet_offers_fewer_commands() {
    if (gConfig().get_local_config_directories().empty()) {
        return false;
    }
    const auto head = read_private_file(
        cache_directory("velmora"), cache_file_name(fleet_cache_context()), kFleetCacheHeadSize);
    return head && head_says_fewer_commands(*head);
}

std::optional<fleet_summary> cached_fleet_summary(fleet_part wanted) {
    if (gConfig().get_local_config_directories().empty()) {
        return std::nullopt;
    }
    const std::string context = fleet_cache_context();
    const std::string dir = cache_directory("velmora");
    const std::string name = cache_file_name(context);
    if (const auto text = read_private_file(dir, name)) {
        if (auto summary = summary_if_current(*text, context, wanted)) {
            return summary;
        }
    }
    // A summary that cannot be kept is not worth the whole scan: the caller's own scans read
    // only what its answer needs.
    if (!private_directory_ready(dir)) {
        return std::nullopt;
    }
    const std::int64_t scan_start = wall_clock_ns();
    fleet_key key;
    auto summary = clean_scan(key);
    if (summary && settled(key, scan_start)) {
        write_private_file(
            dir, name,
            serialize_fleet_cache(context, key, *summary, offers_every_command(*summary)));
    }
    if (summary && wanted == fleet_part::servers) {
        summary->commands.clear();
    }
    return summary;
}

}  // namespace velmora
