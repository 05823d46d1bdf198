// A backup archive on the server: holding its name, dropping an empty one, copying it home
// and back. Every scp of the program is one of these copies.
#include "archive_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>

#include "interrupts.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"
#include "text.h"

namespace velmora::archive_transfer {
namespace {

namespace fs = std::filesystem;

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

// The interrupt hooks of the archive names this run holds on the server, by remote path.
std::map<std::string, int>& held_archives() {
    static std::map<std::string, int> held;
    return held;
}

// Until the archive is home, an interrupt ends what still writes it on the server and
// removes it there: an interrupted backup leaves nothing behind, empty or half made.
void hold_until_home(const server_env_manager& env, const std::string& rfile) {
    const remote::target t = env.target();
    held_archives()[rfile] = add_interrupt_hook([t, rfile] {
        remote::hang_up(t);
        remote::execute_ssh_command(t, sCommand("rm -f " + shell_quote(rfile)));
    });
}

void release_when_home(const std::string& rfile) {
    const auto it = held_archives().find(rfile);
    if (it != held_archives().end()) {
        remove_interrupt_hook(it->second);
        held_archives().erase(it);
    }
}

}  // namespace

reservation reserve_remote_archive(const server_env_manager& env, const std::string& rfile) {
    const std::string path = shell_quote(rfile);
    // noclobber turns the redirection into an exclusive create.
    const std::string line = "if (set -C && : > " + path + ") 2>/dev/null; then echo made; " +
                             "elif test -e " + path + "; then echo taken; else echo failed; fi";
    std::string out;
    const bool asked =
        remote::execute_ssh_command_and_capture_output(env.target(), sCommand(line), out);
    if (asked && out.ends_with("made\n")) {
        hold_until_home(env, rfile);
        return reservation::made;
    }
    if (asked && out.ends_with("taken\n")) {
        return reservation::taken;
    }
    // What the server said comes first: it is why the file could not be made.
    std::cerr << out;
    error("Could not create the backup file on the server: ", rfile);
    return reservation::failed;
}

std::string reserve_archive_line(const std::string& rfile, int taken, int failed) {
    const std::string path = shell_quote(rfile);
    const std::string line = "if (set -C && : > " + path + ") 2>/dev/null; then :; " +
                             "elif test -e " + path + "; then exit " + std::to_string(taken) +
                             "; else echo failed >&2; exit " + std::to_string(failed) + "; fi";
    return sCommand(line).construct_step();
}

std::string drop_empty_line(const std::string& rfile) {
    return sCommand("test -s " + shell_quote(rfile) + " || rm -f " + shell_quote(rfile))
               .construct_step() +
           " > /dev/null 2>&1";
}

void drop_empty_archive(const server_env_manager& env, const std::string& rfile) {
    std::string ignored;
    remote::execute_ssh_command_and_capture_output(
        env.target(), sCommand("test -s " + shell_quote(rfile) + " || rm -f " + shell_quote(rfile)),
        ignored);
}

bool copy_archive_home(const server_env_manager& env, const std::string& rfile,
                       const std::string& lfile, bool silent) {
    const fs::path final_path(lfile);
    // The process id keeps two backups of one service started in the same second from
    // writing into one partial file.
    const fs::path partial =
        final_path.parent_path() /
        ("." + final_path.filename().string() + "." + std::to_string(::getpid()) + ".partial");
    std::error_code ec;
    // An interrupt ends the program inside the copy: the partial file goes with it, so no
    // half-copied archive is ever left behind.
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
        error("Could not move the copied backup to ", lfile, ": ", ec.message());
        fs::remove(partial, ec);
        return false;
    }
    release_when_home(rfile);
    return true;
}

bool copy_archive_to_server(const server_env_manager& env, const std::string& lfile,
                            const std::string& rfile, bool silent) {
    return remote::scp_put(env.target(), lfile, rfile, silent) == 0;
}

}  // namespace velmora::archive_transfer
