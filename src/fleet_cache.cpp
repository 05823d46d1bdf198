// The fleet's summary for completion, and its cache file. The file holds the stamp of every
// path the scan depends on (a directory's stamp changes when an entry is added or removed,
// a file's when it is edited or replaced) and the environment values its server.env files
// expanded; a Tab press compares them with stat alone, reading no file of the fleet.
#include "fleet_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "config.h"
#include "directories.h"
#include "envmanager.h"
#include "file_stamps.h"
#include "files.h"
#include "parallel.h"
#include "private_cache.h"
#include "servers.h"
#include "templates.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

const std::string kMagic = "velmora fleet cache 1";

// The threads that compare the stamps of a large fleet.
constexpr std::size_t kStampThreads = 8;

using stamped_paths = std::vector<std::pair<std::string, std::string>>;

// What the scan depended on: the stamp of each path the server list rests on, of each further
// path the command list rests on, and the value of each environment variable looked up
// (nothing when it was unset).
struct fleet_key {
    stamped_paths registry_files;
    stamped_paths command_files;
    std::map<std::string, std::optional<std::string>> environment;
};

// --- the file's format: fields, each its length, ':', its bytes and a newline -------------

void put(std::string& out, const std::string& field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += '\n';
}

struct field_reader {
    const std::string& text;
    std::size_t pos = 0;
    bool ok = true;

    std::string next() {
        const std::size_t colon = text.find(':', pos);
        if (!ok || colon == std::string::npos || colon == pos || colon - pos > 12) {
            ok = false;
            return {};
        }
        std::size_t size = 0;
        for (std::size_t i = pos; i < colon; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                ok = false;
                return {};
            }
            size = size * 10 + static_cast<std::size_t>(text[i] - '0');
        }
        const std::size_t start = colon + 1;
        if (size > text.size() - start || start + size >= text.size() ||
            text[start + size] != '\n') {
            ok = false;
            return {};
        }
        pos = start + size + 1;
        return text.substr(start, size);
    }

    std::size_t count() {
        const std::string field = next();
        if (!ok || field.empty() || field.size() > 9 ||
            field.find_first_not_of("0123456789") != std::string::npos) {
            ok = false;
            return 0;
        }
        // Each item takes at least one empty field ("0:" and a newline): a count the rest of
        // the file cannot hold is damage, not a reason to reserve memory for it.
        const std::size_t count = std::stoul(field);
        if (count > (text.size() - pos) / 3) {
            ok = false;
            return 0;
        }
        return count;
    }
};

// The configuration the summary belongs to: its config directories and template roots.
std::string context_of() {
    std::string context;
    for (const std::string& dir : gConfig().get_local_config_directories()) {
        put(context, dir);
    }
    put(context, localpath::system_templates());
    return context;
}

std::string serialize(const std::string& context, const fleet_key& key,
                      const fleet_summary& summary) {
    std::string out;
    put(out, kMagic);
    put(out, context);
    put(out, std::to_string(key.environment.size()));
    for (const auto& [name, value] : key.environment) {
        put(out, name);
        put(out, value ? "=" + *value : "-");
    }
    for (const stamped_paths* files : {&key.registry_files, &key.command_files}) {
        put(out, std::to_string(files->size()));
        for (const auto& [path, stamp] : *files) {
            put(out, path);
            put(out, stamp);
        }
    }
    put(out, std::to_string(summary.servers.size()));
    for (const ServerInfo& server : summary.servers) {
        for (const std::string* field :
             {&server.name, &server.ssh_host, &server.ssh_user, &server.ssh_port}) {
            put(out, *field);
        }
    }
    put(out, std::to_string(summary.commands.size()));
    for (const std::string& command : summary.commands) {
        put(out, command);
    }
    return out;
}

// Whether every environment variable still has the value the scan expanded.
bool environment_holds(field_reader& in) {
    for (std::size_t n = in.count(); in.ok && n > 0; --n) {
        const std::string name = in.next();
        const std::string value = in.next();
        const char* now = std::getenv(name.c_str());
        if (!in.ok || (now == nullptr ? value != "-" : value != "=" + std::string(now))) {
            return false;
        }
    }
    return in.ok;
}

// Stamps paths in turn, each below the last directory it stamped from that directory, open:
// a server's files follow its directory, and the walk from the root is then made once.
class stamp_walker {
  public:
    stamp_walker() = default;
    ~stamp_walker() { close_base(); }
    stamp_walker(const stamp_walker&) = delete;
    stamp_walker& operator=(const stamp_walker&) = delete;

    std::string stamp(const std::string& path) {
        if (base_fd_ >= 0 && path.size() > base_.size() + 1 && path[base_.size()] == '/' &&
            path.compare(0, base_.size(), base_) == 0) {
            return file_stamp_at(base_fd_, path.c_str() + base_.size() + 1);
        }
        std::string stamp = file_stamp(path);
        if (stamp_names_directory(stamp)) {
            close_base();
            base_fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            base_ = path;
        }
        return stamp;
    }

  private:
    void close_base() {
        if (base_fd_ >= 0) {
            ::close(base_fd_);
        }
        base_fd_ = -1;
    }

    int base_fd_ = -1;
    std::string base_;
};

// Whether every path still has the stamp the scan saw; only reads past them unless `compare`.
// The paths are stamped on several threads: a large fleet has more than ten thousand, and a
// stat waits on the kernel alone.
bool files_hold(field_reader& in, bool compare) {
    stamped_paths files(in.count());
    for (auto& [path, stamp] : files) {
        path = in.next();
        stamp = in.next();
    }
    if (!in.ok || !compare) {
        return in.ok;
    }
    constexpr std::size_t kChunk = 1024;
    const std::size_t chunks = (files.size() + kChunk - 1) / kChunk;
    std::atomic<bool> changed = false;
    const auto check = [&](std::size_t chunk) {
        stamp_walker walker;
        const std::size_t end = std::min(files.size(), (chunk + 1) * kChunk);
        for (std::size_t i = chunk * kChunk; i < end && !changed; ++i) {
            if (walker.stamp(files[i].first) != files[i].second) {
                changed = true;
            }
        }
    };
    // A small fleet's stamps take less time than starting a thread.
    if (chunks <= 1) {
        check(0);
    } else {
        for_each_bounded(chunks, kStampThreads, check);
    }
    return !changed;
}

// Returns the summary the file holds when it is of this configuration and the part wanted
// still holds; nothing for a file that is stale, of another configuration or not one of ours.
std::optional<fleet_summary> summary_if_current(const std::string& text, const std::string& context,
                                                fleet_part wanted) {
    const bool commands = wanted == fleet_part::servers_and_commands;
    field_reader in{text};
    if (in.next() != kMagic || !in.ok || in.next() != context || !in.ok || !environment_holds(in) ||
        !files_hold(in, true) || !files_hold(in, commands)) {
        return std::nullopt;
    }
    fleet_summary summary;
    for (std::size_t n = in.count(); in.ok && n > 0; --n) {
        ServerInfo server;
        for (std::string* field :
             {&server.name, &server.ssh_host, &server.ssh_user, &server.ssh_port}) {
            *field = in.next();
        }
        summary.servers.push_back(std::move(server));
    }
    for (std::size_t n = in.count(); in.ok && n > 0; --n) {
        summary.commands.insert(in.next());
    }
    if (!in.ok || in.pos != text.size()) {
        return std::nullopt;
    }
    if (!commands) {
        summary.commands.clear();
    }
    return summary;
}

// --- the scan and its key -------------------------------------------------------------------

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

// Stamps what the registry read: the servers directories, each server's copies and server.env.
void stamp_registry(stamped_paths& files, const fleet_summary& summary) {
    const int config_dirs = localpath::num_config_directories();
    for (int i = 0; i < config_dirs; ++i) {
        stamp(files, localpath::config_servers(i));
        stamp_links(files, localpath::config_servers(i));
    }
    std::set<std::string> names;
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
            }
        }
        stamp(files, localfile::server_env(server.name));
    }
}

// Stamps what the command scan read besides: the template roots, the links among each
// server's services, each service.env, each template used and its scripts.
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
        for (int i = 0; i < config_dirs; ++i) {
            const std::string copy = localpath::config_servers(i) + "/" + server.name;
            if (path_exists(copy)) {
                stamp_links(files, copy);
            }
        }
        // The directory first, so that its service.env files are stamped from it.
        stamp(files, localpath::server(server.name));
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

}  // namespace

std::optional<fleet_summary> cached_fleet_summary(fleet_part wanted) {
    if (gConfig().get_local_config_directories().empty()) {
        return std::nullopt;
    }
    const std::string context = context_of();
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
        write_private_file(dir, name, serialize(context, key, *summary));
    }
    if (summary && wanted == fleet_part::servers) {
        summary->commands.clear();
    }
    return summary;
}

}  // namespace velmora
