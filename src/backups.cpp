// Backups: the listing of a service's backups, `backup` of a service or a server, and `restore`.
#include "backups.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "archive_names.h"
#include "archive_transfer.h"
#include "backup_checksum.h"
#include "backup_make.h"
#include "backup_pruning.h"
#include "color.h"
#include "directories.h"
#include "files.h"
#include "names.h"
#include "remote.h"
#include "remote_checks.h"
#include "report.h"
#include "server_env_manager.h"
#include "services.h"
#include "streams.h"
#include "template_run.h"
#include "templates.h"
#include "text.h"

namespace velmora::backups {
namespace {

namespace fs = std::filesystem;

// One row of the listing of a service's backups.
struct backup_entry {
    std::string name;
    std::string size;
    std::string time;
};

// Returns true when the operator answered y; end of input is a refusal.
bool confirmed_by_operator() {
    char answer = 0;
    return static_cast<bool>(std::cin >> answer) && answer == 'y';
}

// Prints what is about to happen and, unless `asked` is false, asks; returns true when the
// operator agreed or was not asked.
bool confirm_restore(const archive_name& archive, const std::string& server,
                     const std::string& service, bool asked) {
    std::cout << "Restoring " << archive.stamp.substr(0, 10) << " backup of "
              << archive.template_name << " taken from " << archive.server << ", onto " << server
              << "\n\n"
              << "*** ALL DATA FOR " << server << "/" << service << " WILL BE OVERWRITTEN! ***\n\n";
    if (!asked) {
        return true;
    }
    std::cout << "Are you sure you want to continue? (y/n)\n";
    if (!confirmed_by_operator()) {
        std::cout << "Restore cancelled.\n";
        return false;
    }
    return true;
}

// Saves the service's current state; returns true on success, prints the way out if not.
bool safety_backup(const server_env_manager& env, const std::string& server,
                   const ServiceInfo& service) {
    std::cout << "OK, here goes...\n1) Backing up existing service... " << std::flush;
    // No pruning here: it could remove the very archive about to be restored.
    std::string name;
    if (backup_service(env, server, service, true, name) != 0) {
        // The progress line above is still open.
        std::cerr << "\n";
        error("Backup failed, restore aborted.\nYou can try using   velmora install ", server, " ",
              service.service_name,
              "   to install the service afresh.\nOtherwise, stop the service, create and "
              "initialise a new one, then restore to that.");
        return false;
    }
    std::cout << "Backup complete.\n   Safety backup: " << name
              << "\n2) Restoring service from backup...\n";
    return true;
}

// Returns the pieces of the backup file name when it parses and matches the service's
// template; prints why and returns nullopt otherwise.
std::optional<archive_name> restorable_archive(const std::string& file,
                                               const std::string& template_name) {
    std::optional<archive_name> archive = parse_archive_name(file);
    if (!archive) {
        error("Backup file format is incompatible, - in one of the names?");
        return std::nullopt;
    }
    if (archive->template_name != template_name) {
        error("Backup template does not match service template. Can't restore.");
        return std::nullopt;
    }
    return archive;
}

// The remote line that runs restore.sh, says when it failed, runs status.sh after the line
// saying so (its variables' warnings just before it, as when it is built then) and prints the
// health; it ends with 0 when restore.sh succeeded.
std::string restore_and_health_line(const server_env_manager& env, const ServiceInfo& service,
                                    const std::string& rfile, bool silent) {
    const std::string restore =
        construct_standard_command_run_cmd(env, service, "restore", {rfile}, silent);
    std::string warnings;
    const std::string status = with_output_kept(std::cerr, warnings, [&] {
        return construct_standard_command_run_cmd(env, service, "status", {}, silent);
    });
    std::string failed;
    with_output_kept(std::cerr, failed, [&] {
        error("Restore script failed on remote server: ", rfile);
        return 0;
    });
    std::string line = sCommand(restore).construct_step() + "; restored=$?; " +
                       "test $restored = 0 || " + printing_step(failed, true) + "; " +
                       printing_step("3) Healthchecking service...\n") + "; ";
    if (!warnings.empty()) {
        line += printing_step(warnings, true) + "; ";
    }
    line += sCommand(status).construct_step() + "; healthy=$?; ";
    if (!silent) {
        line +=
            "if test $healthy = 0; then " +
            printing_step(sgr("32") + "\u2713" + sgr("0") + " Service is healthy\n") + "; else " +
            printing_step(sgr("31") + "\u2717" + sgr("0") + " Service is NOT healthy\n") + "; fi; ";
    }
    return line + "test $restored = 0";
}

// Copies the archive to the server, then runs the restore and status scripts and prints the
// health in one remote line; returns the exit status, 1 when the copy or the restore script
// failed.
int put_backup_back(const server_env_manager& env, const std::string& server,
                    const ServiceInfo& service, const std::string& lfile, const std::string& file,
                    bool silent) {
    const std::string rfile = remotepath::backups(env.velmora_dir()) + "/" + file;
    // The restore line's session opens while the archive is copied; it gets its line only once
    // the archive is there.
    int copied = 0;
    const int status = remote::run_ssh_after(
        env.target(),
        [&] { return archive_transfer::copy_archive_to_server(env, lfile, rfile, silent) ? 0 : 1; },
        [&] { return restore_and_health_line(env, service, rfile, silent); }, {}, copied);
    if (copied != 0) {
        return error_status("Failed to copy backup file " + lfile + " to server " + server);
    }
    return status == 0 ? 0 : 1;
}

// Returns the server's checked environment; prints why and returns null when it is invalid.
std::unique_ptr<const server_env_manager> open_server(const std::string& server) {
    auto env = std::make_unique<const server_env_manager>(server);
    if (!env->is_valid()) {
        error("Invalid server environment");
        return nullptr;
    }
    if (const std::string problem = env->remote_base_problem(); !problem.empty()) {
        error(problem);
        return nullptr;
    }
    return env;
}

// Returns the server's checked environment and sets `info` when SERVICE of SERVER resolves;
// prints why and returns null otherwise.
std::unique_ptr<const server_env_manager> open_service_server(const std::string& server,
                                                              const std::string& service,
                                                              ServiceInfo& info) {
    info = get_service_info(server, service);
    if (info.local_service_path.empty()) {
        error("Service not found");
        return nullptr;
    }
    return open_server(server);
}

// Returns the local time `when` as "%Y-%m-%d %H:%M:%S".
std::string listing_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Returns when the backup `name` at `path` was taken: its time stamp when it has one, else
// the file's modification time.
std::string taken_at(const std::string& name, const fs::path& path) {
    const std::optional<archive_name> pieces = parse_archive_name(name);
    std::tm stamp{};
    if (pieces) {
        const char* end = strptime(pieces->stamp.c_str(), "%Y-%m-%d_%H-%M-%S", &stamp);
        if (end != nullptr && std::string(end) == ".tgz") {
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &stamp);
            return text;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "unknown time";
    }
    return listing_time(info.st_mtime);
}

// Returns the listing's rows for the backup files `names`, newest first.
std::vector<backup_entry> backup_entries(const std::set<std::string>& names) {
    const fs::path dir = localpath::backups_path();
    std::vector<backup_entry> entries;
    for (const std::string& name : names) {
        std::error_code ec;
        const std::uintmax_t bytes = fs::file_size(dir / name, ec);
        entries.push_back({name, ec ? "?" : std::to_string(bytes), taken_at(name, dir / name)});
    }
    std::sort(entries.begin(), entries.end(), [](const backup_entry& a, const backup_entry& b) {
        return std::tie(a.time, a.name) > std::tie(b.time, b.name);
    });
    return entries;
}

}  // namespace

std::set<std::string> list_backups(const std::string& server, const std::string& service) {
    std::set<std::string> backups;
    if (server.empty() || service.empty()) {
        return backups;
    }
    const ServiceInfo info = get_service_info(server, service);
    if (info.local_template_path.empty()) {
        error("Service not found: ", service);
        return backups;
    }
    const std::string dir = localpath::backups_path();
    if (dir.empty() || !fs::exists(dir)) {
        return backups;
    }
    if (const auto names = cached_archive_names(dir, info.template_name)) {
        backups.insert(names->begin(), names->end());
        return backups;
    }
    // The names are tested first, and no path is formed for the others: the directory holds
    // the backups of every service of the fleet.
    for_each_entry_name(dir, [&](const char* entry_name, unsigned char type) {
        const std::string name = entry_name;
        if (!name.ends_with(".tgz") || name == ".tgz" ||
            name.find(info.template_name) == std::string::npos) {
            return;
        }
        const fs::path path = fs::path(dir) / name;
        if (type != DT_REG && !names_regular_file(fs::directory_entry(path))) {
            return;
        }
        // One name per line is the completion protocol; a control byte would break it.
        if (!is_plain_name(name) && !check_plain_name(fs::directory_entry(path), "backup file")) {
            return;
        }
        backups.insert(name);
    });
    return backups;
}

int backup(const std::string& server, const std::string& service) {
    const auto keep = backup_pruning::read_keep_settings();
    if (!keep) {
        return 1;
    }
    ServiceInfo info;
    const auto env = open_service_server(server, service, info);
    if (!env) {
        return 1;
    }
    return backup_and_prune(*env, server, info, *keep);
}

int backup_server(const std::string& server) {
    const auto keep = backup_pruning::read_keep_settings();
    if (!keep) {
        return 1;
    }
    const auto env = open_server(server);
    if (!env) {
        return 1;
    }
    std::vector<ServiceInfo> services = get_server_services_info(server);
    // In name order, the same on every run.
    std::sort(services.begin(), services.end(), [](const ServiceInfo& a, const ServiceInfo& b) {
        return a.service_name < b.service_name;
    });
    int status = 0;
    bool any = false;
    for (const ServiceInfo& info : services) {
        if (!template_command_exists(info.template_name, "backup")) {
            continue;
        }
        any = true;
        std::cout << "Backing up " << info.service_name << "...\n";
        if (backup_and_prune(*env, server, info, *keep) != 0) {
            status = 1;
        }
    }
    if (!any) {
        std::cout << "No service of " << server << " has a backup script\n";
    }
    return status;
}

int print_backups(const std::string& server, const std::string& service) {
    if (get_service_info(server, service).local_template_path.empty()) {
        return error_status("Service not found");
    }
    const std::vector<backup_entry> entries = backup_entries(list_backups(server, service));
    if (entries.empty()) {
        std::cout << "No backups to restore " << service << " on " << server << " from\n";
        return 0;
    }
    std::cout << "Backups to restore " << service << " on " << server << " from, newest first:\n";
    std::size_t width = 0;
    for (const backup_entry& entry : entries) {
        width = std::max(width, entry.size.size());
    }
    for (const backup_entry& entry : entries) {
        std::cout << "  " << entry.time << "  " << std::string(width - entry.size.size(), ' ')
                  << entry.size << "  " << entry.name << "\n";
    }
    return 0;
}

int restore(const std::string& server, const std::string& service, const std::string& file,
            bool ask) {
    ServiceInfo info;
    const auto env = open_service_server(server, service, info);
    if (!env) {
        return 1;
    }
    const std::string ldir = localpath::backups_path();
    const std::string lfile = (fs::path(ldir) / file).string();
    if (ldir.empty() || !path_exists(lfile)) {
        return error_status("Backup file not found at " + lfile);
    }
    const std::optional<archive_name> archive = restorable_archive(file, info.template_name);
    if (!archive || !backup_checksum::verify_checksum(lfile) ||
        !confirm_restore(*archive, server, service, ask) || !safety_backup(*env, server, info)) {
        return 1;
    }
    return put_backup_back(*env, server, info, lfile, file, false);
}

}  // namespace velmora::backups
