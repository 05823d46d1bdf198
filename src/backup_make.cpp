// Making a backup: in one remote line up to the archive's copy home where it can, else step by
// step, then the copy home, the checksum beside it and the pruning of older archives.
#include "backup_make.h"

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

#include "archive_transfer.h"
#include "backup_checksum.h"
#include "backup_names.h"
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

// Where a new archive is on the server and at home, and its file name.
struct new_archive {
    std::string remote;
    std::string local;
    std::string name;
};

// Copies the archive home with its checksum beside it and says how to restore it; returns the
// exit status.
int bring_home(const server_env_manager& env, const std::string& server,
               const std::string& service_name, const new_archive& archive, bool silent) {
    if (!archive_transfer::copy_archive_home(env, archive.remote, archive.local, silent) ||
        !backup_checksum::write_checksum(archive.local)) {
        return 1;
    }
    if (!silent) {
        std::cout << "Backup created successfully. Restore with:\n"
                  << "   velmora restore " << server << " " << service_name << " " << archive.name
                  << "\n";
    }
    return 0;
}

// Runs the template's backup script, fetches the archive and writes its checksum beside it;
// sets `name` to the archive's file name and returns the exit status.
int make_and_fetch_backup(const server_env_manager& env, const std::string& server,
                          const ServiceInfo& service, const std::string& rdir, bool silent,
                          std::string& name) {
    const std::string ldir = local_backups_dir();
    if (ldir.empty() || !names_fit_backup_scheme(server, service)) {
        return 1;
    }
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
    return bring_home(env, server, service_name, {rfile, lfile, name}, silent);
}

// Statuses of the joined backup line, each naming the step that failed.
constexpr int kBackupNotInstalled = 10;
constexpr int kBackupNoDirectory = 11;
constexpr int kBackupNameTaken = 12;
constexpr int kBackupNoFile = 13;
constexpr int kBackupScriptFailed = 14;

// The part of the joined line from the archive's name on: hold the name, run backup.sh with
// the warnings its variables gave once the name is held, drop an archive it left empty.
std::string archive_steps(const server_env_manager& env, const ServiceInfo& service,
                          const std::string& rfile, bool silent) {
    std::string warnings;
    const std::string script = with_output_kept(std::cerr, warnings, [&] {
        return construct_standard_command_run_cmd(env, service, "backup", {rfile}, silent);
    });
    // Once the name is held, a hang-up (the one an interrupt sends) removes the archive
    // before the line ends: an interrupted backup leaves nothing on the server.
    std::string line =
        archive_transfer::reserve_archive_line(rfile, kBackupNameTaken, kBackupNoFile) +
        " || exit $?; velmora_held=" + shell_quote(rfile) +
        "; trap 'rm -f -- \"$velmora_held\"; exit 129' HUP INT TERM; ";
    if (!warnings.empty()) {
        line += printing_step(warnings, true) + "; ";
    }
    // The script keeps its standard error; the shell's own report of a script that a hang-up
    // killed goes nowhere, because with the connection gone that write would end the shell
    // before its trap.
    return line + "{ " + sCommand(script).construct_step() +
           " 2>&3 3>&-; } 3>&2 2>/dev/null; made=$?; trap - HUP INT TERM; " +
           archive_transfer::drop_empty_line(rfile) + "; test $made = 0 || exit " +
           std::to_string(kBackupScriptFailed);
}

// The joined line's first part: the service's items on the server, the line saying where the
// backups go, the backups directory.
std::string preparing_steps(const std::vector<std::string>& items, const std::string& server,
                            const std::string& rdir, bool silent) {
    std::string line =
        remote_items_line(items) + " || exit " + std::to_string(kBackupNotInstalled) + "; ";
    if (!silent) {
        line += printing_step("Remote backups directory on " + server + ": " + rdir + "\n") + "; ";
    }
    return line + sCommand("mkdir -p " + shell_quote(rdir)).construct_step() + " || exit " +
           std::to_string(kBackupNoDirectory) + "; ";
}

// Prints what the one-by-one steps print when the step that the joined line's `status` names
// fails (the first step for ssh's own failure, which ends that step first).
void report_joined_failure(int status, const std::vector<std::string>& items,
                           const std::string& rfile) {
    switch (status) {
        case kBackupNoDirectory:
            std::cerr << "Failed to create backups directory on server\n";
            return;
        case kBackupNoFile:
            error("Could not create the backup file on the server: ", rfile);
            return;
        case kBackupScriptFailed:
            std::cerr << "Backup script failed on remote server: " << rfile << "\n";
            return;
        default:
            report_missing_items(items);
            error(
                "Required service directories not found on remote server\nIs the service "
                "installed?");
    }
}

// Returns the topmost directory that making `dir` with its parents creates; empty when `dir`
// is there.
fs::path first_missing(const fs::path& dir) {
    std::error_code ec;
    fs::path missing;
    for (fs::path p = fs::absolute(dir, ec); !ec && !fs::exists(p, ec); p = p.parent_path()) {
        missing = p;
        if (p == p.parent_path()) {
            break;
        }
    }
    return missing;
}

// Removes the directories from `dir` up to `top` that were made for it, each only while empty.
void unmake_dirs(const fs::path& top, const fs::path& dir) {
    std::error_code ec;
    for (fs::path p = fs::absolute(dir, ec); !top.empty() && !ec; p = p.parent_path()) {
        if (!fs::remove(p, ec) || p == top || p == p.parent_path()) {
            return;
        }
    }
}

// Returns true when the one-line backup can say everything the steps one by one would: the
// local backups directory is there (made if missing; `made` is set to the topmost directory
// made, so that a backup that stops before the steps that need it can remove it again) and
// the names make an archive name that parses back. Prints nothing.
bool joinable_backup(const std::string& server, const ServiceInfo& service, fs::path& made) {
    const std::string ldir = localpath::backups_path();
    std::string complaints;
    if (ldir.empty()) {
        return false;
    }
    made = first_missing(ldir);
    if (!with_output_kept(std::cerr, complaints, [&] { return make_local_backups_dir(ldir); })) {
        return false;
    }
    const std::string sample = build_archive_name(
        new_archive_name(server, service.template_name, service.service_name, "0"));
    return count_separators((fs::path(ldir) / sample).string()) == 3 &&
           with_output_kept(std::cerr, complaints,
                            [&] { return names_fit_backup_scheme(server, service); });
}

// Backs up the service with one remote line up to the archive's copy home (the items, the
// backups directory, the archive's name, backup.sh, an empty archive dropped), then scp.
int joined_backup(const server_env_manager& env, const std::string& server,
                  const ServiceInfo& service, const std::string& rdir, bool silent,
                  const fs::path& made, std::string& name) {
    const std::string base = env.velmora_dir();
    const std::string& V = service.service_name;
    const std::vector<std::string> items = {remotepath::service(base, V),
                                            remotepath::service_template(base, V) + "/backup.sh",
                                            remotefile::service_env(base, V)};
    const std::string ldir = localpath::backups_path();
    std::string line = preparing_steps(items, server, rdir, silent);
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
        const std::string lfile = new_local_backup_file(ldir, service, server, name);
        if (lfile.empty()) {
            return 1;
        }
        const std::string rfile = rdir + "/" + name;
        const int status =
            remote::run_ssh(env.target(), line + archive_steps(env, service, rfile, silent));
        if (status == kBackupNameTaken) {
            // The service and the directory are there: the next try holds a name only.
            line.clear();
            wait_for_next_second();
            continue;
        }
        if (status != 0) {
            const int step = attempt > 0 && status == remote::kSshFailed ? kBackupNoFile : status;
            // One by one, the local backups directory is made only after these two steps.
            if (step != kBackupNoFile && step != kBackupScriptFailed) {
                unmake_dirs(made, ldir);
            }
            report_joined_failure(step, items, rfile);
            return 1;
        }
        return bring_home(env, server, V, {rfile, lfile, name}, silent);
    }
    error("No free backup file name on the server in ", rdir);
    return 1;
}

}  // namespace

// Backs up the resolved service through the server's environment; sets `name` to the new
// archive's file name and returns the exit status.
int backup_service(const server_env_manager& env, const std::string& server,
                   const ServiceInfo& service, bool silent, std::string& name) {
    if (!template_command_exists(service.template_name, "backup")) {
        std::cout << "No backup script for " << service.template_name << "\n";
        return 1;
    }
    const std::string rdir = remotepath::backups(env.velmora_dir());
    if (fs::path made; joinable_backup(server, service, made)) {
        return joined_backup(env, server, service, rdir, silent, made, name);
    }
    if (!prepare_remote_backup(env, server, service.service_name, rdir, silent)) {
        return 1;
    }
    return make_and_fetch_backup(env, server, service, rdir, silent, name);
}

// Backs up the resolved service, then prunes its older archives as `keep` asks; returns the
// exit status.
int backup_and_prune(const server_env_manager& env, const std::string& server,
                     const ServiceInfo& service, const backup_pruning::keep_settings& keep) {
    std::string name;
    if (backup_service(env, server, service, false, name) != 0) {
        return 1;
    }
    const std::optional<archive_name> made = parse_archive_name(name);
    const bool pruned =
        made && backup_pruning::prune_local(localpath::backups_path(), *made, keep.local) &&
        backup_pruning::prune_remote(env, server, remotepath::backups(env.velmora_dir()), *made,
                                     keep.remote);
    return pruned ? 0 : 1;
}

}  // namespace velmora::backups
