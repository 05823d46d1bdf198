// The interrupt rule: SIGINT, SIGTERM or SIGHUP (the terminal hung up) ends the running step, its
// remote side and the command. The stop-signal handlers, the running programs they pass a signal
// to, the interrupt hooks and the paths an early interrupt unlinks.
#include "interrupts.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "files.h"
#include "streams.h"

namespace velmora {

namespace {

// The signals that end a command. The handler only records the signal and passes it
// on; the rest happens in run_program once the programs it started have ended.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kMaxChildren = 512;
constexpr int kMaxUnlinks = 64;
constexpr std::size_t kUnlinkPathSize = 256;

std::atomic<int> g_signal{0};
std::atomic<int> g_busy{0};  // programs being started or running
std::atomic<pid_t> g_children[kMaxChildren];
char g_unlink_paths[kMaxUnlinks][kUnlinkPathSize];
std::atomic<bool> g_unlink_used[kMaxUnlinks];

std::mutex g_hooks_mutex;
std::map<int, std::function<void()>> g_hooks;
int g_next_hook = 0;

std::once_flag g_handlers_once;
int g_stop_pipe[2] = {-1, -1};         // the handler writes a byte: a reader polling it wakes up
thread_local bool g_in_hooks = false;  // this thread runs the interrupt hooks
sigset_t g_reset_in_child;             // the signals a started program gets at their default action

// Async-signal-safe: removes the registered paths, newest first.
void unlink_registered() {
    for (int i = kMaxUnlinks - 1; i >= 0; --i) {
        if (g_unlink_used[i].load()) {
            if (::unlink(g_unlink_paths[i]) != 0) {
                ::rmdir(g_unlink_paths[i]);
            }
        }
    }
}

[[noreturn]] void end_by_signal(int sig) {
    flush_all_streams();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void on_stop_signal(int sig) {
    const int saved = errno;
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig);
    if (g_busy.load() == 0) {
        // Nothing of ours runs that could finish the work: end now, leaving no socket.
        unlink_registered();
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    for (auto& child : g_children) {
        const pid_t pid = child.load();
        if (pid > 0) {
            ::kill(pid, sig);
        }
    }
    if (g_stop_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(g_stop_pipe[1], "!", 1);
    }
    errno = saved;
}

void install_stop_handlers() {
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_stop_pipe[0] = g_stop_pipe[1] = -1;
    }
    sigemptyset(&g_reset_in_child);
    sigaddset(&g_reset_in_child, SIGQUIT);
    // This program ignores SIGXFSZ for its own writes; the programs it starts get it as the
    // program itself was given it.
    if (!ignore_file_size_signal()) {
        sigaddset(&g_reset_in_child, SIGXFSZ);
    }
    for (int sig : kStopSignals) {
        struct sigaction old = {};
        sigaction(sig, nullptr, &old);
        // A program started with a stop signal ignored (nohup, a background job) keeps it so.
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction act = {};
        act.sa_handler = on_stop_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(sig, &act, nullptr);
        sigaddset(&g_reset_in_child, sig);
    }
}

}  // namespace

void install_stop_handlers_once() {
    std::call_once(g_handlers_once, install_stop_handlers);
}

const sigset_t& signals_reset_in_child() {
    return g_reset_in_child;
}

int stop_signal_fd() {
    return g_stop_pipe[0];
}

int pending_stop_signal() {
    return g_signal.load();
}

void enter_busy() {
    ++g_busy;
}

void leave_busy() {
    --g_busy;
}

int remember_child(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        pid_t none = 0;
        if (g_children[i].compare_exchange_strong(none, pid)) {
            return i;
        }
    }
    return -1;
}

void forget_child(int slot) {
    if (slot >= 0) {
        g_children[slot].store(0);
    }
}

// Runs the interrupt hooks once and ends the program by the recorded signal; a second
// thread that gets here waits for that end.
[[noreturn]] void finish_interrupt() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) {
        for (;;) {
            ::pause();
        }
    }
    g_in_hooks = true;
    const int sig = g_signal.load();
    std::map<int, std::function<void()>> hooks;
    {
        std::lock_guard lock(g_hooks_mutex);
        hooks.swap(g_hooks);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        it->second();
    }
    unlink_registered();
    end_by_signal(sig);
}

int add_interrupt_hook(std::function<void()> hook) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks[++g_next_hook] = std::move(hook);
    return g_next_hook;
}

bool in_interrupt_hooks() {
    return g_in_hooks;
}

void remove_interrupt_hook(int id) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks.erase(id);
}

int set_interrupt_unlink(int slot, const std::string& path) {
    if (slot < 0) {
        if (path.empty() || path.size() >= kUnlinkPathSize) {
            return -1;
        }
        for (int i = 0; i < kMaxUnlinks; ++i) {
            bool expected = false;
            if (!g_unlink_used[i].load() &&
                g_unlink_used[i].compare_exchange_strong(expected, true)) {
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            return -1;
        }
    }
    if (path.empty() || path.size() >= kUnlinkPathSize) {
        g_unlink_used[slot].store(false);
        return slot;
    }
    g_unlink_used[slot].store(false);
    std::memcpy(g_unlink_paths[slot], path.c_str(), path.size() + 1);
    g_unlink_used[slot].store(true);
    return slot;
}

}  // namespace velmora
