// The run's OpenSSH control masters: one per server, in a private directory made at the
// first connection (or one kept per user between runs), closed when the run ends.
#include "masters.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "interrupts.h"
#include "master_dirs.h"

namespace velmora::remote {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Set when masters were to be kept but their directory was taken: the run then keeps them
// to itself, as when they are not kept.
std::atomic<bool> g_kept_dir_taken{false};

// Holds an exclusive lock on PATH while it lives: runs that share kept masters take it while
// the first connection to a server becomes its master, so no two race to make one.
class file_lock {
  public:
    explicit file_lock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~file_lock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

  private:
    int fd_;
};

// What the connections of a run to one server share while the first of them logs in and
// becomes the server's master: the others wait until it is up, or until that connection
// ended without one (the next then tries).
struct first_login {
    std::mutex mutex;
    std::condition_variable settled;
    bool starting = false;  // under `mutex`
    // The master answered, or was started, in this run: set under `mutex` and the registry's
    // lock, read under either.
    bool up = false;
};

struct master {
    std::string socket;
    std::string destination;
    int unlink_slot = -1;
    // Shared, so that a connection holding it keeps it while an interrupt closes the masters.
    std::shared_ptr<first_login> first = std::make_shared<first_login>();
};

// The run's control masters, one per server name, in one private directory made at the
// first connection.
class master_registry {
  public:
    // Returns the socket path for `server`, or "" when reuse cannot work in this run.
    master* find_or_add(const std::string& server, const std::string& destination,
                        const std::string& port) {
        std::lock_guard lock(mutex_);
        if (!make_dir()) {
            return nullptr;
        }
        auto it = masters_.find(server);
        if (it == masters_.end()) {
            master m;
            m.socket = dir_ + "/" +
                       (persisting() ? kept_socket_name(destination, port)
                                     : std::to_string(masters_.size()));
            m.destination = destination;
            if (!socket_path_fits(m.socket)) {
                return nullptr;
            }
            it = masters_.emplace(server, std::move(m)).first;
        }
        return &it->second;
    }

    // Returns the socket of `server` when its master runs, "" otherwise.
    std::string live_socket(const std::string& server) {
        std::lock_guard lock(mutex_);
        const auto it = masters_.find(server);
        return it != masters_.end() && exists(it->second.socket) ? it->second.socket : "";
    }

    bool login_failed(const std::string& server) {
        std::lock_guard lock(mutex_);
        const auto it = masters_.find(server);
        return it != masters_.end() && !exists(it->second.socket);
    }

    void note_started(master& m) {
        std::lock_guard lock(mutex_);
        // A kept master's socket is meant to outlive the run.
        if (!persisting() && m.unlink_slot < 0 && exists(m.socket)) {
            m.unlink_slot = set_interrupt_unlink(-1, m.socket);
        }
    }

    // Sets what is called when `server`'s master is up; returns it at once when the master is
    // up already, for the caller to call.
    std::function<void()> wait_for_up(const std::string& server, std::function<void()> then) {
        std::lock_guard lock(mutex_);
        const auto it = masters_.find(server);
        if (it != masters_.end() && it->second.first->up) {
            return then;
        }
        waiters_[server] = std::move(then);
        return nullptr;
    }

    // Marks `server`'s master `m` up and returns (and forgets) what waits for it.
    // REQUIRES: m's `first->mutex` is held.
    std::function<void()> mark_up(const std::string& server, master& m) {
        std::lock_guard lock(mutex_);
        m.first->up = true;
        return take_waiter(server);
    }

    void forget_waiter(const std::string& server) {
        std::lock_guard lock(mutex_);
        waiters_.erase(server);
    }

    // Ends the login of the first connection to `server`, which was to become its master: the
    // master is up when it left its socket. Returns (and forgets) what waits for it then. By
    // name: an interrupt may have closed the masters meanwhile.
    // REQUIRES: the connection's `first->mutex` is held.
    std::function<void()> note_first_connection(const std::string& server) {
        std::lock_guard lock(mutex_);
        const auto it = masters_.find(server);
        if (it == masters_.end()) {
            return nullptr;
        }
        if (!exists(it->second.socket)) {
            return nullptr;
        }
        it->second.first->up = true;
        if (it->second.unlink_slot < 0) {
            it->second.unlink_slot = set_interrupt_unlink(-1, it->second.socket);
        }
        return take_waiter(server);
    }

    void mark_offline(const std::string& server) {
        std::lock_guard lock(mutex_);
        offline_.insert(server);
    }
    bool is_offline(const std::string& server) {
        std::lock_guard lock(mutex_);
        return offline_.count(server) != 0;
    }

    // Returns the live sockets and their servers, forgetting them all.
    std::vector<std::pair<std::string, master>> take_all() {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, master>> all;
        for (auto& [server, m] : masters_) {
            all.emplace_back(server, std::move(m));
        }
        masters_.clear();
        return all;
    }

    void remove_dir() {
        std::lock_guard lock(mutex_);
        if (!dir_.empty() && !persisting()) {
            ::rmdir(dir_.c_str());
            set_interrupt_unlink(dir_slot_, "");
            dir_.clear();
        }
    }

  private:
    bool make_dir() {
        if (tried_) {
            return !dir_.empty();
        }
        tried_ = true;
        if (persisting()) {
            dir_ = make_kept_dir();
            if (!dir_.empty()) {
                return true;
            }
            // The run still shares one connection per server, in a directory of its own.
            g_kept_dir_taken = true;
        }
        dir_ = make_run_dir();
        if (dir_.empty()) {
            return false;
        }
        dir_slot_ = set_interrupt_unlink(-1, dir_);
        // An interrupt closes them too, through the gateway's hook, once the run's remote
        // steps have been hung up through them.
        std::atexit(close_all);
        return true;
    }

    // Returns (and forgets) what waits for `server`'s master. REQUIRES: mutex_ is held.
    std::function<void()> take_waiter(const std::string& server) {
        const auto it = waiters_.find(server);
        if (it == waiters_.end()) {
            return nullptr;
        }
        std::function<void()> then = std::move(it->second);
        waiters_.erase(it);
        return then;
    }

    std::mutex mutex_;
    bool tried_ = false;
    std::string dir_;
    int dir_slot_ = -1;
    std::map<std::string, master> masters_;
    std::map<std::string, std::function<void()>> waiters_;
    std::set<std::string> offline_;
};

master_registry& registry() {
    static master_registry* instance = new master_registry();  // outlives atexit handlers
    return *instance;
}

void close_master(master& m) {
    if (exists(m.socket)) {
        end_master_at(m.socket, m.destination);
        // The master removes its socket as it ends; a master already gone leaves it.
        ::unlink(m.socket.c_str());
    }
    set_interrupt_unlink(m.unlink_slot, "");
}

// Returns true when a master answers at `m`'s socket (one kept by an earlier run); a socket
// that no master answers is removed, so that a new master can take its place.
bool answers(const master& m) {
    if (!exists(m.socket)) {
        return false;
    }
    if (persisting()) {
        child_streams quiet;
        quiet.null_stdin = quiet.null_stdout = quiet.null_stderr = true;
        if (run_program({"ssh", "-o", "ControlPath=" + m.socket, "-O", "check", m.destination},
                        quiet) == 0) {
            return true;
        }
    }
    ::unlink(m.socket.c_str());
    return false;
}

// Starts `m`'s master as a connection of its own that goes to the background once logged in
// and then holds none of this program's streams. What ssh says before (why it could not
// connect) goes where the caller's standard error goes; returns ssh's status.
int start_master(const target& t, const std::vector<std::string>& options, const master& m,
                 const child_streams& streams) {
    std::vector<std::string> argv = {"ssh"};
    if (!t.port.empty()) {
        append(argv, {"-p", t.port});
    }
    append(argv, options);
    append(argv, control_options(m.socket, "yes"));
    append(argv, {"-N", "-f", m.destination});
    child_streams own;
    own.null_stdin = own.null_stdout = true;
    own.null_stderr = streams.null_stderr;
    own.capture = streams.capture;
    return run_program(argv, own);
}

// Ends the login of the run's first connection to `server`: once its master listens (or the
// connection ended without one) the connections that wait go on, and what waits for the
// master to be up is called.
void settle_first_login(const std::string& server, first_login& login) {
    std::function<void()> then;
    {
        std::lock_guard lock(login.mutex);
        login.starting = false;
        then = registry().note_first_connection(server);
    }
    login.settled.notify_all();
    if (then) {
        then();
    }
}

// Runs the run's first connection to a server as its master: ssh logs in, leaves the master
// in the background (it then holds none of this program's streams, so the command's output
// ends when the command does) and runs its own session through it, with no program started
// for the master alone. The other connections to the server wait only until its socket is
// there. What ssh says when it cannot connect goes where the command's standard error goes.
// A first connection that left no master (it could not log in) leaves the next one to try.
// Returns the program's exit status.
int run_as_master(const std::string& server, const std::string& socket,
                  const std::shared_ptr<first_login>& login, std::vector<std::string> options,
                  const child_streams& streams, const argv_builder& build) {
    append(options, control_options(socket, "yes"));
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        while (!ended && !exists(socket)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle_first_login(server, *login);
    });
    const int status = run_program(build(options), streams);
    ended = true;
    watcher.join();
    return status;
}

}  // namespace

int run_through_master(const target& t, std::vector<std::string> options,
                       const child_streams& streams, const argv_builder& build) {
    master* m = run_settings().reuse ? registry().find_or_add(t.server, ssh_destination(t), t.port)
                                     : nullptr;
    if (m == nullptr) {
        return run_program(build(options), streams);
    }
    std::function<void()> then;
    {
        // The first connection becomes the master; one started meanwhile waits until it is
        // up, and runs that share kept masters take a lock, so ssh never finds a socket in its
        // way. A kept master is a connection of its own, so that the lock other runs wait on
        // is held only while it logs in.
        const std::shared_ptr<first_login> login = m->first;
        std::unique_lock lock(login->mutex);
        login->settled.wait(lock, [&] { return !login->starting; });
        if (!login->up && !persisting()) {
            login->starting = true;
            const std::string socket = m->socket;
            lock.unlock();
            return run_as_master(t.server, socket, login, std::move(options), streams, build);
        }
        if (!login->up) {
            std::unique_ptr<file_lock> kept_lock;
            if (persisting()) {
                kept_lock = std::make_unique<file_lock>(m->socket + ".lock");
            }
            if (!answers(*m)) {
                const int status = start_master(t, options, *m, streams);
                if (status != 0) {
                    return status;
                }
                registry().note_started(*m);
            }
            then = registry().mark_up(t.server, *m);
        }
    }
    if (then) {
        then();
    }
    append(options, control_options(m->socket, "no"));
    return run_program(build(options), streams);
}

void when_master_up(const std::string& server, std::function<void()> then) {
    if (run_settings().reuse) {
        if (std::function<void()> now = registry().wait_for_up(server, std::move(then))) {
            now();
        }
    }
}

void forget_master_waiter(const std::string& server) {
    registry().forget_waiter(server);
}

std::string live_socket(const std::string& server) {
    return registry().live_socket(server);
}

bool persisting() {
    return run_settings().persist_seconds > 0 && !g_kept_dir_taken;
}

void mark_offline(const std::string& server) {
    registry().mark_offline(server);
}

bool is_offline(const std::string& server) {
    return registry().is_offline(server);
}

bool login_failed(const std::string& server) {
    return registry().login_failed(server);
}

void close_all() {
    auto masters = registry().take_all();
    // Kept masters end by themselves once idle for the settings' persist_seconds.
    if (persisting()) {
        return;
    }
    // After an interrupt only the thread running the hooks may start programs.
    if (in_interrupt_hooks()) {
        for (auto& entry : masters) {
            close_master(entry.second);
        }
        registry().remove_dir();
        return;
    }
    // An overview opens one master per server: they are closed side by side, a bounded
    // number at a time, so closing never costs a round trip per server.
    constexpr std::size_t kAtOnce = 32;
    for (std::size_t first = 0; first < masters.size(); first += kAtOnce) {
        std::vector<std::thread> closing;
        for (std::size_t i = first; i < std::min(first + kAtOnce, masters.size()); ++i) {
            closing.emplace_back([&m = masters[i].second] { close_master(m); });
        }
        for (std::thread& t : closing) {
            t.join();
        }
    }
    registry().remove_dir();
}

}  // namespace velmora::remote
