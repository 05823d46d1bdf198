// The fleet's summary for completion, and its cache file. The file holds the stamp of every
// path the scan depends on (a directory's stamp changes when an entry is added or removed,
// a file's when it is edited or replaced) and the environment values its server.env files
// expanded; a Tab press compares them with stat alone, reading no file of the fleet but the
// cache, with one read, and forming no string for a path.
#include "fleet_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>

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

const std::string kMagic = "velmora fleet cache 3";

// The field after the magic says whether the fleet, when it was kept, offered every command its
// templates hold; words, so that no count of the file can be mistaken for it.
constexpr std::string_view kOffersEvery = "every";
constexpr std::string_view kOffersFewer = "fewer";
// Enough of the file's start for the magic and that field.
constexpr std::size_t kHeadSize = 64;

// The threads that compare the stamps of a large fleet, and the fewest stamps worth a thread:
// starting one costs about as much as a hundred stats.
constexpr std::size_t kStampThreads = 8;
constexpr std::size_t kStampsPerThread = 100;

using stamped_paths = std::vector<std::pair<std::string, std::string>>;

// What the scan depended on: the stamp of each path the server list rests on, of each further
// path the command list rests on, and the value of each environment variable looked up
// (nothing when it was unset). Paths below one of `roots` (the servers directories, where
// nearly all of them lie) are kept relative to it, and a Tab stats them from it, open.
struct fleet_key {
    std::vector<std::string> roots;
    stamped_paths registry_files;
    stamped_paths command_files;
    std::map<std::string, std::optional<std::string>> environment;
};

// --- the file's format: fields, each its length, ':', its bytes and a newline -------------

void put(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += '\n';
}

// Reads the fields in place: a Tab press reads more than ten thousand of them.
struct field_reader {
    std::string_view text;
    std::size_t pos = 0;
    bool ok = true;

    std::string_view next() {
        const std::size_t colon = text.find(':', pos);
        if (!ok || colon == std::string_view::npos || colon == pos || colon - pos > 12) {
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
        const std::string_view field = next();
        if (!ok || field.empty() || field.size() > 9 ||
            field.find_first_not_of("0123456789") != std::string_view::npos) {
            ok = false;
            return 0;
        }
        // Each item takes at least one empty field ("0:" and a newline): a count the rest of
        // the file cannot hold is damage, not a reason to reserve memory for it.
        std::size_t count = 0;
        for (const char digit : field) {
            count = count * 10 + static_cast<std::size_t>(digit - '0');
        }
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

// A path as the file holds it: "N/REST" for ROOTS[N]/REST, else "=" and the path.
std::string stored_path(const std::vector<std::string>& roots, const std::string& path) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string& root = roots[i];
        if (path.size() > root.size() + 1 && path[root.size()] == '/' &&
            path.compare(0, root.size(), root) == 0) {
            return std::to_string(i) + path.substr(root.size());
        }
    }
    return "=" + path;
}

std::string serialize(const std::string& context, const fleet_key& key,
                      const fleet_summary& summary, bool offers_every) {
    std::string out;
    put(out, kMagic);
    put(out, offers_every ? kOffersEvery : kOffersFewer);
    put(out, context);
    put(out, std::to_string(key.environment.size()));
    for (const auto& [name, value] : key.environment) {
        put(out, name);
        put(out, value ? "=" + *value : "-");
    }
    put(out, std::to_string(key.roots.size()));
    for (const std::string& root : key.roots) {
        put(out, root);
    }
    for (const stamped_paths* files : {&key.registry_files, &key.command_files}) {
        put(out, std::to_string(files->size()));
        for (const auto& [path, stamp] : *files) {
            put(out, stored_path(key.roots, path));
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
        const std::string name(in.next());
        const std::string_view value = in.next();
        const char* now = std::getenv(name.c_str());
        if (!in.ok || (now == nullptr ? value != "-"
                                      : value.size() != std::strlen(now) + 1 || value[0] != '=' ||
                                            value.substr(1) != now)) {
            return false;
        }
    }
    return in.ok;
}

// The servers directories, each open for the stats of the paths below it, closed with it.
class open_roots {
  public:
    open_roots() = default;
    ~open_roots() {
        for (const int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    open_roots(const open_roots&) = delete;
    open_roots& operator=(const open_roots&) = delete;

    // Opens every root the file names; false when the file is damaged.
    bool read(field_reader& in) {
        for (std::size_t n = in.count(); in.ok && n > 0; --n) {
            const std::string root(in.next());
            // One that is gone leaves the stats below it failing, and their stamps "-".
            fds_.push_back(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        return in.ok;
    }

    // The stamp of a path as the file holds it; "?", which no stamp is, for a damaged one.
    void stamp(std::string_view stored, stamp_text& out) const {
        char path[PATH_MAX];
        out.text[0] = '?';
        out.size = 1;
        if (stored.empty() || stored.size() >= sizeof path) {
            return;
        }
        stored.copy(path, stored.size());
        path[stored.size()] = '\0';
        if (path[0] == '=') {
            file_stamp_into(AT_FDCWD, path + 1, out);
            return;
        }
        std::size_t root = 0;
        std::size_t i = 0;
        for (; i < stored.size() && i < 9 && path[i] >= '0' && path[i] <= '9'; ++i) {
            root = root * 10 + static_cast<std::size_t>(path[i] - '0');
        }
        if (i == 0 || i >= stored.size() || path[i] != '/' || root >= fds_.size()) {
            return;
        }
        file_stamp_into(fds_[root], path + i + 1, out);
    }

  private:
    std::vector<int> fds_;
};

struct stamp_entry {
    std::string_view path;
    std::string_view stamp;
};

// Reads one list of paths and their stamps into `entries`.
bool read_stamps(field_reader& in, std::vector<stamp_entry>& entries) {
    const std::size_t count = in.count();
    entries.reserve(entries.size() + count);
    for (std::size_t n = count; in.ok && n > 0; --n) {
        const std::string_view path = in.next();
        entries.push_back({path, in.next()});
    }
    return in.ok;
}

// Whether every path still has the stamp the scan saw. A large fleet has more than ten
// thousand, stamped on several threads at once: a stat waits on the kernel alone.
bool stamps_hold(const std::vector<stamp_entry>& entries, const open_roots& roots) {
    std::atomic<bool> changed = false;
    const std::size_t threads =
        std::clamp<std::size_t>(entries.size() / kStampsPerThread, 1, kStampThreads);
    const auto check = [&](std::size_t part) {
        const std::size_t begin = entries.size() * part / threads;
        const std::size_t end = entries.size() * (part + 1) / threads;
        stamp_text now;
        for (std::size_t i = begin; i < end && !changed.load(std::memory_order_relaxed); ++i) {
            roots.stamp(entries[i].path, now);
            if (now.view() != entries[i].stamp) {
                changed = true;
            }
        }
    };
    if (threads == 1) {
        check(0);
    } else {
        for_each_bounded(threads, threads, check);
    }
    return !changed;
}

// Returns the summary the file holds when it is of this configuration and the part wanted
// still holds; nothing for a file that is stale, of another configuration or not one of ours.
std::optional<fleet_summary> summary_if_current(const std::string& text, const std::string& context,
                                                fleet_part wanted) {
    const bool commands = wanted == fleet_part::servers_and_commands;
    field_reader in{text};
    open_roots roots;
    std::vector<stamp_entry> entries;
    if (in.next() != kMagic || !in.ok || in.next().empty() || !in.ok || in.next() != context ||
        !in.ok || !environment_holds(in) || !roots.read(in) || !read_stamps(in, entries)) {
        return std::nullopt;
    }
    // The server list rests on the first list alone; the command list on both.
    const std::size_t registry = entries.size();
    if (!read_stamps(in, entries)) {
        return std::nullopt;
    }
    if (!commands) {
        entries.resize(registry);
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
        const std::string_view command = in.next();
        if (commands) {
            summary.commands.emplace(command);
        }
    }
    if (!in.ok || in.pos != text.size() || !stamps_hold(entries, roots)) {
        return std::nullopt;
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
    const auto head =
        read_private_file(cache_directory("velmora"), cache_file_name(context_of()), kHeadSize);
    if (!head) {
        return false;
    }
    field_reader in{*head};
    return in.next() == kMagic && in.ok && in.next() == kOffersFewer && in.ok;
}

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
        write_private_file(dir, name,
                           serialize(context, key, *summary, offers_every_command(*summary)));
    }
    if (summary && wanted == fleet_part::servers) {
        summary->commands.clear();
    }
    return summary;
}

}  // namespace velmora
