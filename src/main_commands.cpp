// init, backup and restore: the commands that take the whole command line.
#include "main_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "color.h"
#include "config.h"
#include "directories.h"
#include "process.h"
#include "readmes.h"
#include "remote.h"
#include "server_env_manager.h"
#include "services.h"
#include "templates.h"
#include "utils.h"

namespace velmora::main_commands {
namespace {

// Prints what the operator can do next with the directories now registered.
void print_init_summary(const std::vector<std::string>& dirs) {
    if (dirs.size() == 1) {
        std::cout << "Velmora is now initialised and you can add a server with 'velmora "
                     "create-server <server-name>'\n";
        return;
    }
    std::cout << "Velmora will now use all of the following directories for configuration:\n";
    for (const auto& dir : dirs) {
        std::cout << "  " << dir << "\n";
    }
    std::cout << "You can edit the config file manually with:   velmora edit\n";
}

}  // namespace

int init(const std::vector<std::string>& args) {
    // An empty operand names no directory either.
    if (args.size() < 3 || args[2].empty()) {
        std::cerr << "Error: init command requires a directory argument\n";
        return 1;
    }
    try {
        // Without HOME there is no configuration file to register the directory in.
        if (localfile::velmora_env().empty()) {
            std::cerr << "Error: Couldn't determine the user configuration file\n";
            return 1;
        }
        config& cfg = gConfig();
        if (!cfg.add_local_config_directory(args[2])) {
            return 1;
        }
        cfg.save_config();
        const std::string dir = cfg.get_local_config_directories().back();
        std::cout << "Config directory added: " << dir << "\n";
        create_readme_local_config_dir(dir + "/README.txt");
        print_init_summary(cfg.get_local_config_directories());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error in init: " << e.what() << "\n";
        return 1;
    }
}
bool name_breaks_backups(const std::string& name) {
    return name.find(magic_string) != std::string::npos;
}

namespace {

namespace fs = std::filesystem;

// Prints `message` on standard error; returns the failure status for the command to pass up.
int backup_failure(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

// Returns `when` in local time as the time stamp of a backup file name.
std::string backup_timestamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

// Returns SERVER-_-TEMPLATE-_-SERVICE-_-TIMESTAMP.tgz.
std::string backup_file_name(const std::string& server, const std::string& template_name,
                             const std::string& service, const std::string& timestamp) {
    return server + magic_string + template_name + magic_string + service + magic_string +
           timestamp + ".tgz";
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
std::string new_local_backup_file(const std::string& ldir, const std::string& server,
                                  const std::string& template_name, const std::string& service,
                                  std::string& name) {
    while (true) {
        name =
            backup_file_name(server, template_name, service, backup_timestamp(std::time(nullptr)));
        const std::string lfile = (fs::path(ldir) / name).string();
        if (count_substring(magic_string, lfile) != 3) {
            std::cerr << "Error: Backup file path must hold the separator " << magic_string
                      << " exactly three times, but does not: " << lfile << "\n";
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

enum class reservation { made, taken, failed };

// Creates the empty file `rfile` on the server unless something is there already, so that
// no other backup run can write its archive there; prints why when it can do neither.
reservation reserve_remote_archive(const server_env_manager& env, const std::string& rfile) {
    const std::string path = shell_quote(rfile);
    // noclobber turns the redirection into an exclusive create.
    const std::string line = "if (set -C && : > " + path + ") 2>/dev/null; then echo made; " +
                             "elif test -e " + path + "; then echo taken; else echo failed; fi";
    std::string out;
    const bool asked = env.execute_ssh_command_and_capture_output(sCommand(line), out);
    if (asked && out.ends_with("made\n")) {
        return reservation::made;
    }
    if (asked && out.ends_with("taken\n")) {
        return reservation::taken;
    }
    std::cerr << out << "Error: Could not create the backup file on the server: " << rfile << "\n";
    return reservation::failed;
}

// Returns the local path of a new backup whose archive name (set in `name`) this run now
// holds on the server; a name another run holds makes it try the next second's. Prints why
// and returns "" when there is none.
std::string reserve_backup_name(const server_env_manager& env, const std::string& ldir,
                                const std::string& rdir, const std::string& server,
                                const std::string& template_name, const std::string& service,
                                std::string& name) {
    for (int attempt = 0; attempt < kReserveAttempts; ++attempt) {
        const std::string lfile = new_local_backup_file(ldir, server, template_name, service, name);
        if (lfile.empty()) {
            return "";
        }
        const reservation result = reserve_remote_archive(env, rdir + "/" + name);
        if (result != reservation::taken) {
            return result == reservation::made ? lfile : "";
        }
        wait_for_next_second();
    }
    std::cerr << "Error: No free backup file name on the server in " << rdir << "\n";
    return "";
}

// Removes the archive when the backup script left it as empty as its reservation: there is
// nothing to copy home.
void drop_empty_archive(const server_env_manager& env, const std::string& rfile) {
    std::string ignored;
    env.execute_ssh_command_and_capture_output(
        sCommand("test -s " + shell_quote(rfile) + " || rm -f " + shell_quote(rfile)), ignored);
}

// Returns true when server, service and template can be told apart in a backup file name;
// prints the first offender otherwise.
bool names_fit_backup_scheme(const std::string& server, const std::string& service,
                             const std::string& template_name) {
    const std::pair<const char*, const std::string*> names[] = {
        {"Server", &server}, {"Service", &service}, {"Service template", &template_name}};
    for (const auto& [kind, name] : names) {
        if (name_breaks_backups(*name)) {
            std::cerr << "Error: " << kind << " name contains invalid character sequence ( "
                      << magic_string << " ) that would break backup naming scheme\n";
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
        std::cerr << "Error: Could not create local backups directory " << ldir << ": "
                  << (ec ? ec.message() : "not a directory") << "\n";
        return false;
    }
    return true;
}

// Moves `from` to `to` unless something is already at `to`: a backup of the same name that
// appeared meanwhile is never replaced. Falls back to a hard link where the file system
// cannot rename without replacing.
bool move_without_replacing(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    ec = std::error_code(errno, std::generic_category());
    return false;
}

// Copies the server's `rfile` to `lfile` through a hidden partial file, so `lfile` only ever
// holds a complete archive; returns true on success, prints why not.
bool copy_backup_home(const server_env_manager& env, const std::string& rfile,
                      const std::string& lfile, bool silent) {
    const fs::path final_path(lfile);
    // The process id keeps two backups of one service started in the same second from
    // writing into one partial file.
    const fs::path partial =
        final_path.parent_path() /
        ("." + final_path.filename().string() + "." + std::to_string(::getpid()) + ".partial");
    std::error_code ec;
    // An interrupt ends the program inside the copy: the partial file goes with it (M-8).
    const int hook = add_interrupt_hook([partial] {
        std::error_code ignored;
        fs::remove(partial, ignored);
    });
    const int copied = remote::scp_get(env.target(), rfile, partial.string(), silent);
    remove_interrupt_hook(hook);
    if (copied != 0) {
        fs::remove(partial, ec);
        std::cerr << "Failed to copy backup file from server\n";
        return false;
    }
    if (!move_without_replacing(partial, final_path, ec)) {
        std::cerr << "Error: Could not move the copied backup to " << lfile << ": " << ec.message()
                  << "\n";
        fs::remove(partial, ec);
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
    if (!env.check_remote_items_exist(
            {remotepath::service(base, service), script, remotefile::service_env(base, service)})) {
        std::cerr << "Error: Required service directories not found on remote server\n"
                  << "Is the service installed?\n";
        return false;
    }
    if (!silent) {
        std::cout << "Remote backups directory on " << server << ": " << rdir << "\n";
    }
    if (!env.execute_ssh_command(sCommand("mkdir -p " + shell_quote(rdir)))) {
        std::cerr << "Failed to create backups directory on server\n";
        return false;
    }
    return true;
}

// Returns the local backups directory, made if missing; prints and returns "" on failure.
std::string local_backups_dir() {
    const std::string ldir = localpath::backups_path();
    if (ldir.empty()) {
        backup_failure("Error: Local backups directory not found - is Velmora initialised?");
        return "";
    }
    return make_local_backups_dir(ldir) ? ldir : "";
}

// Runs the template's backup script and fetches the archive; returns the exit status.
int make_and_fetch_backup(const server_env_manager& env, const std::string& server,
                          const std::string& service, const std::string& template_name,
                          const std::string& rdir, bool silent) {
    const std::string ldir = local_backups_dir();
    if (ldir.empty() || !names_fit_backup_scheme(server, service, template_name)) {
        return 1;
    }
    std::string name;
    const std::string lfile =
        reserve_backup_name(env, ldir, rdir, server, template_name, service, name);
    if (lfile.empty()) {
        return 1;
    }
    const std::string rfile = rdir + "/" + name;
    const bool made = env.run_remote_template_command(service, "backup", {rfile}, silent);
    drop_empty_archive(env, rfile);
    if (!made) {
        return backup_failure("Backup script failed on remote server: " + rfile);
    }
    if (!copy_backup_home(env, rfile, lfile, silent)) {
        return 1;
    }
    if (!silent) {
        std::cout << "Backup created successfully. Restore with:\n"
                  << "   velmora restore " << server << " " << service << " " << name << "\n";
    }
    return 0;
}

// Returns true when the operator answered y; end of input is a refusal.
bool confirmed_by_operator() {
    char answer = 0;
    return static_cast<bool>(std::cin >> answer) && answer == 'y';
}

// Prints what is about to happen and asks; returns true when the operator agreed.
bool confirm_restore(const std::vector<std::string>& parts, const std::string& server,
                     const std::string& service) {
    std::cout << "Restoring " << parts[3].substr(0, 10) << " backup of " << parts[1]
              << " taken from " << parts[0] << ", onto " << server << "\n\n"
              << "*** ALL DATA FOR " << server << "/" << service << " WILL BE OVERWRITTEN! ***\n\n"
              << "Are you sure you want to continue? (y/n)\n";
    if (!confirmed_by_operator()) {
        std::cout << "Restore cancelled.\n";
        return false;
    }
    return true;
}

// Saves the service's current state; returns true on success, prints the way out if not.
bool safety_backup(const std::string& server, const std::string& service) {
    std::cout << "OK, here goes...\n1) Backing up existing service... " << std::flush;
    if (backup({"velmora", "backup", server, service}, true) != 0) {
        std::cerr << "\nError: Backup failed, restore aborted.\n"
                  << "You can try using   velmora install " << server << " " << service
                  << "   to install the service afresh.\n"
                  << "Otherwise, stop the service, create and initialise a new one, then restore "
                     "to that.\n";
        return false;
    }
    std::cout << "Backup complete.\n2) Restoring service from backup...\n";
    return true;
}

// Returns the split backup file name when it parses and matches the service's template;
// prints why and returns an empty list otherwise.
std::vector<std::string> parse_backup_name(const std::string& file,
                                           const std::string& template_name) {
    std::vector<std::string> parts = split(file, magic_string);
    if (parts.size() != 4) {
        backup_failure("Error: Backup file format is incompatible, - in one of the names?");
        return {};
    }
    if (parts[1] != template_name) {
        backup_failure("Error: Backup template does not match service template. Can't restore.");
        return {};
    }
    return parts;
}

// Copies the archive to the server, runs the restore and status scripts and prints the health;
// returns the exit status, 1 when the copy or the restore script failed.
int put_backup_back(const server_env_manager& env, const std::string& server,
                    const std::string& service, const std::string& lfile, const std::string& file,
                    bool silent) {
    const std::string rfile = remotepath::backups(env.velmora_dir()) + "/" + file;
    if (remote::scp_put(env.target(), lfile, rfile, silent) != 0) {
        return backup_failure("Error: Failed to copy backup file " + lfile + " to server " +
                              server);
    }
    const bool restored = env.run_remote_template_command(service, "restore", {rfile}, silent);
    if (!restored) {
        std::cerr << "Error: Restore script failed on remote server: " << rfile << "\n";
    }
    // Out before the status run, whose variables may warn on standard error first.
    std::cout << "3) Healthchecking service...\n" << std::flush;
    const bool healthy = env.run_remote_template_command(service, "status", {}, silent);
    if (!silent) {
        std::cout << (healthy ? sgr("32") + "\u2713" : sgr("31") + "\u2717") << sgr("0")
                  << " Service is " << (healthy ? "healthy" : "NOT healthy") << "\n";
    }
    return restored ? 0 : 1;
}

// Returns the server's checked environment and sets `template_name` when SERVICE of SERVER
// resolves; prints why and returns null otherwise.
std::unique_ptr<const server_env_manager> open_service_server(const std::string& server,
                                                              const std::string& service,
                                                              std::string& template_name) {
    const ServiceInfo info = get_service_info(server, service);
    if (info.local_service_path.empty()) {
        backup_failure("Error: Service not found");
        return nullptr;
    }
    auto env = std::make_unique<const server_env_manager>(server);
    if (!env->is_valid()) {
        backup_failure("Error: Invalid server environment");
        return nullptr;
    }
    template_name = info.template_name;
    return env;
}

}  // namespace

int backup(const std::vector<std::string>& args, bool silent) {
    if (args.size() < 4) {
        return backup_failure("Error: backup command requires a server name and service name");
    }
    const std::string& server = args[2];
    const std::string& service = args[3];
    std::string template_name;
    const auto env = open_service_server(server, service, template_name);
    if (!env) {
        return 1;
    }
    if (!template_command_exists(template_name, "backup")) {
        std::cout << "No backup script for " << template_name << "\n";
        return 1;
    }
    const std::string rdir = remotepath::backups(env->velmora_dir());
    if (!prepare_remote_backup(*env, server, service, rdir, silent)) {
        return 1;
    }
    return make_and_fetch_backup(*env, server, service, template_name, rdir, silent);
}

int restore(const std::vector<std::string>& args, bool silent) {
    if (args.size() < 5) {
        return backup_failure(
            "Error: not enough arguments.  velmora restore <server> <service> <backup-file>");
    }
    const std::string& server = args[2];
    const std::string& service = args[3];
    const std::string& file = args[4];
    // The name is joined to the backups directory and sent to the server: it may name no
    // other place.
    if (!check_plain_name("backup file", file)) {
        return 1;
    }
    std::string template_name;
    const auto env = open_service_server(server, service, template_name);
    if (!env) {
        return 1;
    }
    const std::string ldir = localpath::backups_path();
    const std::string lfile = (fs::path(ldir) / file).string();
    if (ldir.empty() || !path_exists(lfile)) {
        return backup_failure("Error: Backup file not found at " + lfile);
    }
    const std::vector<std::string> parts = parse_backup_name(file, template_name);
    if (parts.empty() || !confirm_restore(parts, server, service) ||
        !safety_backup(server, service)) {
        return 1;
    }
    return put_backup_back(*env, server, service, lfile, file, silent);
}

}  // namespace velmora::main_commands
