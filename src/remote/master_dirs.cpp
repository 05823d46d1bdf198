// Where a run's control sockets live, and the sweep of what killed runs left there.
#include "master_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "master_control.h"
#include "process.h"

namespace velmora::remote {

namespace {

// OpenSSH binds a control socket under its name plus a 17-byte temporary suffix, and a
// socket path must fit in 104 bytes.
constexpr std::size_t kSocketPathLimit = 104;
constexpr std::size_t kSshSocketSuffix = 17;

// A directory for ssh's ControlPath: no byte that ssh would expand (%) or that rsync's -e
// would split on.
bool usable_control_dir(const std::string& dir) {
    return !dir.empty() && dir.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST"
                               "UVWXYZ0123456789/._-") == std::string::npos;
}

// The name of a kept socket: FNV-1a of destination and port, in 16 hex digits.
constexpr std::size_t kKeptNameSize = 16;

// Returns true when `dir` is a directory of this user's, reached by no link, that no one
// else may enter: the only kind that may hold masters kept between runs.
bool private_dir(const std::string& dir) {
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string kept_dir_name(const std::string& parent) {
    return parent + "/velmora-ssh-" + std::to_string(::geteuid());
}

// A run holds a lock on its directory while it lives, so that a later run can tell the
// directory of a run that was killed (and could not remove it) from a live one's.
void hold_run_lock(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);  // kept open, and so held, until the process ends
    }
}

// A run's directory is a few microseconds old before its run holds the lock on it.
constexpr int kNewDirSeconds = 2;

// Returns true when `path` is a directory of this user's run that has ended: private, not
// just made, and its lock free.
bool dead_run_dir(const std::string& path) {
    struct stat st;
    if (!private_dir(path) || ::lstat(path.c_str(), &st) != 0 ||
        ::time(nullptr) - st.st_ctime < kNewDirSeconds) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Removes the directories that runs of this user left in `parent` when they were killed,
// ending the masters whose sockets they hold.
void sweep_dead_runs(const std::string& parent) {
    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = "velmora-ssh-";
    const std::string kept = kept_dir_name(parent);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string path = parent + "/" + name;
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) || path == kept ||
            !dead_run_dir(path)) {
            continue;
        }
        if (DIR* inner = ::opendir(path.c_str())) {
            while (const dirent* socket = ::readdir(inner)) {
                const std::string entry_name = socket->d_name;
                if (entry_name != "." && entry_name != "..") {
                    end_master_at(path + "/" + entry_name, "velmora-master");
                    ::unlinkat(::dirfd(inner), socket->d_name, 0);
                }
            }
            ::closedir(inner);
        }
        ::rmdir(path.c_str());
    }
    ::closedir(dir);
}

// Sweeps `parent` as sweep_dead_runs does, once per run.
void sweep_dead_runs_once(const std::string& parent) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    std::lock_guard lock(mutex);
    if (swept.insert(parent).second) {
        sweep_dead_runs(parent);
    }
}

// Returns the directories a run's own directory may go in, in the order they are tried:
// XDG_RUNTIME_DIR when it is absolute, then /tmp.
std::vector<std::string> run_dir_parents() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::vector<std::string> parents;
    if (runtime != nullptr && runtime[0] == '/') {
        parents.emplace_back(runtime);
    }
    parents.emplace_back("/tmp");
    return parents;
}

// Returns true when a run's directory under `parent` can hold a socket path ssh accepts.
bool fits_run_dir(const std::string& parent) {
    const std::string templ = parent + "/velmora-ssh-XXXXXX";
    return usable_control_dir(parent) &&
           templ.size() + 3 + kSshSocketSuffix + 1 <= kSocketPathLimit;
}

}  // namespace

std::string kept_socket_name(const std::string& destination, const std::string& port) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : destination + " " + port) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += digits[(hash >> shift) & 0xF];
    }
    return name;
}

bool socket_path_fits(const std::string& socket) {
    return socket.size() + kSshSocketSuffix + 1 <= kSocketPathLimit;
}

// Asked on its socket, which starts no program (a run over many servers ends one master per
// server), or, when it does not answer that way, by `ssh -O exit`.
void end_master_at(const std::string& socket, const std::string& destination) {
    if (ask_master_to_end(socket)) {
        return;
    }
    child_streams quiet;
    quiet.null_stdin = quiet.null_stdout = quiet.null_stderr = true;
    run_program({"ssh", "-o", "ControlPath=" + socket, "-O", "exit", destination}, quiet);
}

std::string make_kept_dir() {
    for (const std::string& parent : run_dir_parents()) {
        const std::string dir = kept_dir_name(parent);
        if (!usable_control_dir(parent) ||
            !socket_path_fits(dir + "/" + std::string(kKeptNameSize, 'x'))) {
            continue;
        }
        ::mkdir(dir.c_str(), 0700);
        return private_dir(dir) ? dir : "";
    }
    return "";
}

std::string make_run_dir() {
    for (const std::string& parent : run_dir_parents()) {
        std::string templ = parent + "/velmora-ssh-XXXXXX";
        if (!fits_run_dir(parent)) {
            continue;
        }
        sweep_dead_runs_once(parent);
        // mkdtemp makes the directory with mode 0700: the run's own.
        if (::mkdtemp(templ.data()) != nullptr) {
            hold_run_lock(templ);
            return templ;
        }
    }
    return "";
}

void sweep_left_runs() {
    for (const std::string& parent : run_dir_parents()) {
        if (fits_run_dir(parent)) {
            sweep_dead_runs_once(parent);
        }
    }
}

}  // namespace velmora::remote
