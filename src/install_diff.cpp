// The dry run of install: both mirrors run by rsync as dry runs, their itemized lists read.
#include "install_diff.h"

#include <iostream>
#include <optional>
#include <sstream>

#include "directories.h"
#include "files.h"
#include "remote.h"
#include "report.h"
#include "templates.h"
#include "text.h"
#include "title_box.h"

namespace velmora {

namespace {

// Statuses of the line that checks the server before the dry runs.
constexpr int kServiceDirMissing = 3;
constexpr int kNoRsync = 2;

// An itemized line: eleven characters of flags, a blank, the path. The first flag says what
// happens: "<" or ">" a transfer, "c" a creation, "." attributes only, "*" a message such
// as "deleting"; the second the type of the item.
constexpr std::size_t kFlagsWidth = 11;

bool is_new_item(const std::string& flags) {
    return flags.find_first_not_of('+', 2) == std::string::npos;
}

std::optional<mirror_change> parse_line(const std::string& line) {
    if (line.size() <= kFlagsWidth + 1 || line[kFlagsWidth] != ' ') {
        return std::nullopt;
    }
    const std::string flags = line.substr(0, kFlagsWidth);
    const std::string path = line.substr(kFlagsWidth + 1);
    if (flags == "*deleting  ") {
        return mirror_change{change_kind::remove, path};
    }
    if (flags.find_first_of("<>c.") != 0 || path == "./") {
        return std::nullopt;
    }
    return mirror_change{is_new_item(flags) ? change_kind::create : change_kind::change, path};
}

const char* kind_word(change_kind kind) {
    switch (kind) {
        case change_kind::create:
            return "create";
        case change_kind::change:
            return "change";
        case change_kind::remove:
            return "delete";
    }
    return "";
}

// Returns 0 when the service directory is on the server, kServiceDirMissing when it is not,
// and any other status after printing why the server could not be checked.
int check_server(const server_env_manager& env, const std::string& service_dir) {
    const int status = remote::run_ssh(
        env.target(),
        joined_steps()
            .require(sCommand("which rsync > /dev/null 2>&1").construct_safecmd(), kNoRsync)
            .finally(sCommand("test -d " + shell_quote(service_dir)).construct_safecmd(),
                     kServiceDirMissing)
            .line());
    if (status == kNoRsync) {
        std::cerr << "rsync is not installed on the remote host\n";
    } else if (status != 0 && status != kServiceDirMissing) {
        error("Failed to reach the server: ", env.target().server);
    }
    return status;
}

// Prints the changes mirroring `local` to `remote` would make, each path under `label`;
// returns how many, or nullopt after an error.
std::optional<std::size_t> print_mirror_changes(const server_env_manager& env,
                                                const std::string& local, const std::string& remote,
                                                const std::string& label) {
    std::string listed;
    if (remote::rsync_preview(env.target(), local, remote, listed) != 0) {
        std::cerr << listed;
        error("Failed to compare ", label, " files using rsync");
        return std::nullopt;
    }
    const std::vector<mirror_change> changes = parse_itemized_changes(listed);
    for (const mirror_change& change : changes) {
        std::cout << "  " << kind_word(change.kind) << "  " << label << "/" << change.path << "\n";
    }
    return changes.size();
}

}  // namespace

std::vector<mirror_change> parse_itemized_changes(const std::string& text) {
    std::vector<mirror_change> changes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto change = parse_line(line)) {
            changes.push_back(*change);
        }
    }
    return changes;
}

bool print_install_diff(const server_env_manager& env, const std::string& server,
                        const ServiceInfo& service) {
    const std::string& V = service.service_name;
    maketitle("Changes install would make to " + V + " (" + service.template_name + ") on " +
              server);
    template_info tinfo;
    if (!get_template_info(service.template_name, tinfo)) {
        return false;
    }
    const std::string local_config = localpath::service(server, V);
    if (!path_exists(local_config)) {
        error("Service directory not found: ", local_config);
        return false;
    }
    const std::string base = env.velmora_dir();
    const std::string service_dir = remotepath::service(base, V);
    const int checked = check_server(env, service_dir);
    if (checked != 0 && checked != kServiceDirMissing) {
        return false;
    }
    if (checked == kServiceDirMissing) {
        std::cout << "  would be created: " << service_dir << "\n";
    }
    const auto template_changes = print_mirror_changes(
        env, tinfo.local_template_path, remotepath::service_template(base, V), "template");
    if (!template_changes) {
        return false;
    }
    const auto config_changes =
        print_mirror_changes(env, local_config, remotepath::service_config(base, V), "config");
    if (!config_changes) {
        return false;
    }
    if (checked == 0 && *template_changes + *config_changes == 0) {
        std::cout << "  no changes\n";
    }
    return true;
}

}  // namespace velmora
