// The cache file of a fleet's summary: written whole, read back in place, and its stamps
// compared with stat alone, from the servers directories held open, forming no string for a
// path.
#include "fleet_cache_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "directories.h"
#include "file_stamps.h"
#include "parallel.h"

namespace velmora {

namespace {

const std::string kMagic = "velmora fleet cache 3";

// The field after the magic says whether the fleet, when it was kept, offered every command its
// templates hold; words, so that no count of the file can be mistaken for it.
constexpr std::string_view kOffersEvery = "every";
constexpr std::string_view kOffersFewer = "fewer";

// The threads that compare the stamps of a large fleet, and the fewest stamps worth a thread:
// starting one costs about as much as a hundred stats.
constexpr std::size_t kStampThreads = 8;
constexpr std::size_t kStampsPerThread = 100;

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

}  // namespace

std::string fleet_cache_context() {
    std::string context;
    for (const std::string& dir : gConfig().get_local_config_directories()) {
        put(context, dir);
    }
    put(context, localpath::system_templates());
    return context;
}

namespace {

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

}  // namespace

std::string serialize_fleet_cache(const std::string& context, const fleet_key& key,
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

namespace {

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

}  // namespace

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

bool head_says_fewer_commands(std::string_view head) {
    field_reader in{head};
    return in.next() == kMagic && in.ok && in.next() == kOffersFewer && in.ok;
}

}  // namespace velmora
