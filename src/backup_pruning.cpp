// Pruning backups: which archives go, and their removal here and on the server.
#include "backup_pruning.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "backup_checksum.h"
#include "config.h"
#include "names.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"
#include "text.h"

namespace velmora::backup_pruning {
namespace {

namespace fs = std::filesystem;

// Upper bound handed to the parser for both keep settings.
constexpr int kKeepMax = 999999;

// Returns true when `stamp` is a time stamp as backups write it followed by ".tgz"
// ("2025-03-07_14-05-09.tgz"), so a checksum file or any other name never counts.
bool is_archive_stamp(const std::string& stamp) {
    static const std::string shape = "dddd-dd-dd_dd-dd-dd.tgz";
    // Equal lengths are settled first, so stamp[i] stays in range throughout the loop.
    if (stamp.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast matters because isdigit is undefined for a negative char, which a byte above
        // 127 can be.
        const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
        // A 'd' in the shape accepts one digit and every other character must match itself. Only
        // the form is checked, so a month of 99 passes.
        if (shape[i] == 'd' ? !digit : stamp[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The stamp is left out of the comparison, since it is what tells the archives of one service
// apart.
bool same_service(const backups::archive_name& a, const backups::archive_name& b) {
    return a.server == b.server && a.template_name == b.template_name && a.service == b.service;
}

std::optional<int> read_keep(const std::string& key) {
    std::string problem;
    const std::optional<int> value =
        parse_integer_setting({key, 1, kKeepMax, 0}, gConfig().get_setting(key), problem);
    // An empty result means an invalid setting, which is not the same as 0, a valid value that
    // keeps everything.
    if (!value) {
        error(problem);
    }
    return value;
}

// Returns the names of the regular files of `dir`; a name that is not plain is skipped.
std::vector<std::string> local_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep a failed listing from throwing; it ends the loop with the
    // names read so far. A partial list cannot cause extra removals, because a name goes only when
    // at least keep - 1 newer ones were seen.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && is_plain_name(it->path().filename().string())) {
            names.push_back(it->path().filename().string());
        }
    }
    return names;
}

// Returns the names of the regular files of the server's `rdir`, read as NUL-ended names so
// that no name can pass for two; nullopt when the listing failed.
std::optional<std::vector<std::string>> remote_names(const server_env_manager& env,
                                                     const std::string& rdir) {
    std::string out;
    // The doubled backslash leaves \0 for find itself to turn into a NUL after each name. Its
    // messages are dropped, so a failure shows only in the exit status.
    const std::string line = "find " + shell_quote(rdir) +
                             " -mindepth 1 -maxdepth 1 -type f -printf '%f\\0' 2>/dev/null";
    if (!remote::execute_ssh_command_and_capture_output(env.target(), sCommand(line), out)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    // Each name ends at a NUL, and bytes after the last NUL are ignored: "a\0b\0" gives "a" and
    // "b", with `at` going 0, 2, 4.
    for (std::size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1) {
        names.push_back(out.substr(at, end - at));
    }
    return names;
}

}  // namespace

std::optional<keep_settings> read_keep_settings() {
    const std::optional<int> local = read_keep(kKeepKey);
    if (!local) {
        return std::nullopt;
    }
    const std::optional<int> remote = read_keep(kKeepRemoteKey);
    if (!remote) {
        return std::nullopt;
    }
    return keep_settings{*local, *remote};
}

std::vector<std::string> names_to_prune(const std::vector<std::string>& names,
                                        const backups::archive_name& made, int keep) {
    // Besides keeping everything, this guards the subtraction below, where 0 - 1 would wrap to a
    // huge size_t.
    if (keep <= 0) {
        return {};
    }
    const std::string made_name = backups::build_archive_name(made);
    std::vector<std::string> older;
    for (const std::string& name : names) {
        const auto pieces = backups::parse_archive_name(name);
        // The new archive is left out here and counted in `stay` instead, so it survives even when
        // another stamp sorts after its own or when `names` lacks it.
        if (name != made_name && pieces && same_service(*pieces, made) &&
            is_archive_stamp(pieces->stamp)) {
            older.push_back(name);
        }
    }
    // Same pieces but the stamp: the names sort as their stamps, newest last.
    std::sort(older.begin(), older.end());
    // With keep 3, two older archives stay beside the new one. Given five older ones, the resize
    // leaves the three oldest in the list to be removed.
    const std::size_t stay = static_cast<std::size_t>(keep) - 1;
    if (older.size() <= stay) {
        return {};
    }
    older.resize(older.size() - stay);
    return older;
}

bool prune_local(const std::string& ldir, const backups::archive_name& made, int keep) {
    for (const std::string& name : names_to_prune(local_names(ldir), made, keep)) {
        const fs::path archive = fs::path(ldir) / name;
        std::error_code ec;
        fs::remove(archive, ec);
        // The checksum file goes only once its archive is gone. Removing a file that does not
        // exist sets no error, so an archive without a checksum file passes.
        if (!ec) {
            fs::remove(backup_checksum::checksum_path(archive.string()), ec);
        }
        if (ec) {
            error("Could not remove old backup ", archive.string(), ": ", ec.message());
            return false;
        }
        std::cout << "Removed old backup: " << name << "\n";
    }
    return true;
}

bool prune_remote(const server_env_manager& env, const std::string& server, const std::string& rdir,
                  const backups::archive_name& made, int keep) {
    // Returning here spares a connection whose failure would otherwise be reported although
    // nothing is to be pruned.
    if (keep <= 0) {
        return true;
    }
    const auto names = remote_names(env, rdir);
    if (!names) {
        error("Could not list the backups on ", server, " in ", rdir);
        return false;
    }
    const std::vector<std::string> doomed = names_to_prune(*names, made, keep);
    if (doomed.empty()) {
        return true;
    }
    // With -f an archive that has already disappeared is no error, and -- keeps a path from being
    // read as an option. One line removes them all, so a single command is sent.
    std::string line = "rm -f --";
    for (const std::string& name : doomed) {
        line += " " + shell_quote(rdir + "/" + name);
    }
    // The status covers the whole line, so after a failure some archives may already be gone, and
    // none is named on standard output.
    if (!remote::execute_ssh_command(env.target(), sCommand(line))) {
        error("Could not remove old backups on ", server, " in ", rdir);
        return false;
    }
    for (const std::string& name : doomed) {
        std::cout << "Removed old backup on " << server << ": " << name << "\n";
    }
    return true;
}

}  // namespace velmora::backup_pruning
