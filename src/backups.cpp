// Backups: the archive name scheme, the listing of a service's backups, `backup` and `restore`.
#include "backups.h"

#include <dirent.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "archive_names.h"
#include "archive_transfer.h"
#include "color.h"
#include "directories.h"
#include "files.h"
#include "names.h"
#include "remote.h"
#include "remote_checks.h"
#include "report.h"
#include "server_env_manager.h"
#include "services.h"
#include "template_run.h"
#include "templates.h"
#include "text.h"

namespace velmora::backups {
namespace {

namespace fs = std::filesystem;

// Returns `when` in local time as the time stamp of a backup file name.
std::string backup_timestamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

// Returns true when something, even a dangling link, is at `path`.
bool local_entry_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void wait_for_next_second() {
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::floor<std::chrono::seconds>(now) +
                                  std::chrono::seconds(1));
}

// Returns the number of (possibly overlapping) separators in `text`.
int count_separators(const std::string& text) {
    int count = 0;
    for (auto at = text.find(magic_string); at != std::string::npos;
         at = text.find(magic_string, at + 1)) {
        ++count;
    }
    return count;
}

// Returns the local path of a new backup in `ldir` and sets `name` to its file name; a backup
// already there keeps its name, so two backups within one second get different stamps.
// Prints and returns "" when the path would not parse back into its pieces.
std::string new_local_backup_file(const std::string& ldir, const ServiceInfo& service,
                                  const std::string& server, std::string& name) {
    while (true) {
        name =
            build_archive_name(new_archive_name(server, service.template_name, service.service_name,
                                                backup_timestamp(std::time(nullptr))));
        const std::string lfile = (fs::path(ldir) / name).string();
        if (count_separators(lfile) != 3) {
            error("Backup file path must hold the separator ", magic_string,
                  " exactly three times, but does not: ", lfile);
            return "";
        }
        if (!local_entry_exists(lfile)) {
            return lfile;
        }
        wait_for_next_second();
    }
}

// How often a run looks for a free archive name on the server, one second apart.
constexpr int kReserveAttempts = 10;

// Returns the local path of a new backup whose archive name (set in `name`) this run now
// holds on the server; a name another run holds makes it try the next second's. Prints why
// and returns "" when there is none.
std::string reserve_backup_name(const server_env_manager& env, const std::string& ldir,
                                const std::string& rdir, const ServiceInfo& service,
                                const std::string& server, std::string& name) {
    using archive_transfer::reservation;
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
        const std::string lfile = new_local_backup_file(ldir, service, server, name);
        if (lfile.empty()) {
            return "";
        }
        const reservation result = archive_transfer::reserve_remote_archive(env, rdir + "/" + name);
        if (result != reservation::taken) {
            return result == reservation::made ? lfile : "";
        }
        wait_for_next_second();
    }
    error("No free backup file name on the server in ", rdir);
    return "";
}

// Returns true when server, service and template can be told apart in a backup file name;
// prints the first offender otherwise.
bool names_fit_backup_scheme(const std::string& server, const ServiceInfo& service) {
    const std::pair<const char*, const std::string*> names[] = {
        {"Server", &server},
        {"Service", &service.service_name},
        {"Service template", &service.template_name}};
    for (const auto& [kind, name] : names) {
        if (name_breaks_backups(*name)) {
            error(kind, " name contains invalid character sequence ( ", magic_string,
                  " ) that would break backup naming scheme");
            return false;
        }
    }
    return true;
}

// Returns true when the local backups directory exists or was created; prints why not.
bool make_local_backups_dir(const std::string& ldir) {
    std::error_code ec;
    if (fs::is_directory(ldir, ec)) {
        return true;
    }
    fs::create_directories(ldir, ec);
    if (ec || !fs::is_directory(ldir)) {
        error("Could not create local backups directory ", ldir, ": ",
              (ec ? ec.message() : "not a directory"));
        return false;
    }
    return true;
}

// Returns true when the service is installed and the backups directory exists on the server;
// prints why not.
bool prepare_remote_backup(const server_env_manager& env, const std::string& server,
                           const std::string& service, const std::string& rdir, bool silent) {
    const std::string base = env.velmora_dir();
    const std::string script = remotepath::service_template(base, service) + "/backup.sh";
    if (!check_remote_items_exist(env, {remotepath::service(base, service), script,
                                        remotefile::service_env(base, service)})) {
        error("Required service directories not found on remote server\nIs the service installed?");
        return false;
    }
    if (!silent) {
        std::cout << "Remote backups directory on " << server << ": " << rdir << "\n";
    }
    if (!remote::execute_ssh_command(env.target(), sCommand("mkdir -p " + shell_quote(rdir)))) {
        std::cerr << "Failed to create backups directory on server\n";
        return false;
    }
    return true;
}

// Returns the local backups directory, made if missing; prints and returns "" on failure.
std::string local_backups_dir() {
    const std::string ldir = localpath::backups_path();
    if (ldir.empty()) {
        error("Local backups directory not found - is Velmora initialised?");
        return "";
    }
    return make_local_backups_dir(ldir) ? ldir : "";
}

// Runs the template's backup script and fetches the archive; returns the exit status.
int make_and_fetch_backup(const server_env_manager& env, const std::string& server,
                          const ServiceInfo& service, const std::string& rdir, bool silent) {
    const std::string ldir = local_backups_dir();
    if (ldir.empty() || !names_fit_backup_scheme(server, service)) {
        return 1;
    }
    std::string name;
    const std::string lfile = reserve_backup_name(env, ldir, rdir, service, server, name);
    if (lfile.empty()) {
        return 1;
    }
    const std::string rfile = rdir + "/" + name;
    const std::string& service_name = service.service_name;
    const bool made = run_remote_template_command(env, service, "backup", {rfile}, silent);
    archive_transfer::drop_empty_archive(env, rfile);
    if (!made) {
        std::cerr << "Backup script failed on remote server: " << rfile << "\n";
        return 1;
    }
    if (!archive_transfer::copy_archive_home(env, rfile, lfile, silent)) {
        return 1;
    }
    if (!silent) {
        std::cout << "Backup created successfully. Restore with:\n"
                  << "   velmora restore " << server << " " << service_name << " " << name << "\n";
    }
    return 0;
}

// Backs up the resolved service through the server's environment; returns the exit status.
int backup_service(const server_env_manager& env, const std::string& server,
                   const ServiceInfo& service, bool silent) {
    if (!template_command_exists(service.template_name, "backup")) {
        std::cout << "No backup script for " << service.template_name << "\n";
        return 1;
    }
    const std::string rdir = remotepath::backups(env.velmora_dir());
    if (!prepare_remote_backup(env, server, service.service_name, rdir, silent)) {
        return 1;
    }
    return make_and_fetch_backup(env, server, service, rdir, silent);
}

// Returns true when the operator answered y; end of input is a refusal.
bool confirmed_by_operator() {
    char answer = 0;
    return static_cast<bool>(std::cin >> answer) && answer == 'y';
}

// Prints what is about to happen and asks; returns true when the operator agreed.
bool confirm_restore(const archive_name& archive, const std::string& server,
                     const std::string& service) {
    std::cout << "Restoring " << archive.stamp.substr(0, 10) << " backup of "
              << archive.template_name << " taken from " << archive.server << ", onto " << server
              << "\n\n"
              << "*** ALL DATA FOR " << server << "/" << service << " WILL BE OVERWRITTEN! ***\n\n"
              << "Are you sure you want to continue? (y/n)\n";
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
    if (backup_service(env, server, service, true) != 0) {
        // The progress line above is still open.
        std::cerr << "\n";
        error("Backup failed, restore aborted.\nYou can try using   velmora install ", server, " ",
              service.service_name,
              "   to install the service afresh.\nOtherwise, stop the service, create and "
              "initialise a new one, then restore to that.");
        return false;
    }
    std::cout << "Backup complete.\n2) Restoring service from backup...\n";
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

// Copies the archive to the server, runs the restore and status scripts and prints the health;
// returns the exit status, 1 when the copy or the restore script failed.
int put_backup_back(const server_env_manager& env, const std::string& server,
                    const ServiceInfo& service, const std::string& lfile, const std::string& file,
                    bool silent) {
    const std::string rfile = remotepath::backups(env.velmora_dir()) + "/" + file;
    if (!archive_transfer::copy_archive_to_server(env, lfile, rfile, silent)) {
        return error_status("Failed to copy backup file " + lfile + " to server " + server);
    }
    const bool restored = run_remote_template_command(env, service, "restore", {rfile}, silent);
    if (!restored) {
        error("Restore script failed on remote server: ", rfile);
    }
    // Out before the status run, whose variables may warn on standard error first.
    std::cout << "3) Healthchecking service...\n" << std::flush;
    const bool healthy = run_remote_template_command(env, service, "status", {}, silent);
    if (!silent) {
        std::cout << (healthy ? sgr("32") + "\u2713" : sgr("31") + "\u2717") << sgr("0")
                  << " Service is " << (healthy ? "healthy" : "NOT healthy") << "\n";
    }
    return restored ? 0 : 1;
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
    auto env = std::make_unique<const server_env_manager>(server);
    if (!env->is_valid()) {
        error("Invalid server environment");
        return nullptr;
    }
    return env;
}

}  // namespace

archive_name new_archive_name(const std::string& server, const std::string& template_name,
                              const std::string& service, const std::string& timestamp) {
    return {server, template_name, service, timestamp + ".tgz"};
}

std::string build_archive_name(const archive_name& name) {
    return name.server + magic_string + name.template_name + magic_string + name.service +
           magic_string + name.stamp;
}

std::optional<archive_name> parse_archive_name(const std::string& file) {
    const std::vector<std::string> parts = split(file, magic_string);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    return archive_name{parts[0], parts[1], parts[2], parts[3]};
}

bool name_breaks_backups(const std::string& name) {
    return name.find(magic_string) != std::string::npos;
}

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
    if (const auto names = cached_archive_names(dir)) {
        for (const std::string& name : *names) {
            if (name.find(info.template_name) != std::string::npos) {
                backups.insert(name);
            }
        }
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

int backup(const std::string& server, const std::string& service, bool silent) {
    ServiceInfo info;
    const auto env = open_service_server(server, service, info);
    if (!env) {
        return 1;
    }
    return backup_service(*env, server, info, silent);
}

int restore(const std::string& server, const std::string& service, const std::string& file,
            bool silent) {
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
    if (!archive || !confirm_restore(*archive, server, service) ||
        !safety_backup(*env, server, info)) {
        return 1;
    }
    return put_backup_back(*env, server, info, lfile, file, silent);
}

}  // namespace velmora::backups
