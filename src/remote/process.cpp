// The one process runner: programs with argument vectors through posix_spawn with
// close-on-exec pipes, telling the interrupt rule which programs run.
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "input_feed.h"
#include "interrupts.h"
#include "streams.h"

extern char** environ;

namespace velmora {

namespace {

constexpr int kCannotStart = 127;

// Spawn attributes: an empty signal mask, and the signals `reset` at their default action.
class spawn_attributes {
  public:
    explicit spawn_attributes(const sigset_t& reset) {
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &reset);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~spawn_attributes() { posix_spawnattr_destroy(&attr_); }
    spawn_attributes(const spawn_attributes&) = delete;
    spawn_attributes& operator=(const spawn_attributes&) = delete;
    const posix_spawnattr_t* get() const { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

class file_actions {
  public:
    file_actions() { posix_spawn_file_actions_init(&actions_); }
    ~file_actions() { posix_spawn_file_actions_destroy(&actions_); }
    file_actions(const file_actions&) = delete;
    file_actions& operator=(const file_actions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Returns the exit status of `pid` (128 + signal when it was killed).
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return kCannotStart;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return kCannotStart;
}

// How reading a captured program's output ended.
enum class read_end { whole, over_limit, timed_out, interrupted };

// Returns the milliseconds left until `deadline` (at least 0, at most what poll takes).
int millis_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until `fd` can be read, a stop signal came or, with a `time_limit` above 0, the
// deadline passed; returns read_end::whole when `fd` can be read.
read_end wait_readable(int fd, int time_limit, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The interrupt hooks' own runs are read to their end.
        const int stop = in_interrupt_hooks() ? -1 : stop_signal_fd();
        pollfd ready[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        const int timeout = time_limit > 0 ? millis_left(deadline) : -1;
        const int got = timeout == 0 ? 0 : ::poll(ready, 2, timeout);
        if (got == 0) {
            return read_end::timed_out;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return read_end::whole;  // the read that follows says what is wrong
        }
        if (ready[1].revents != 0) {
            return read_end::interrupted;
        }
        return read_end::whole;
    }
}

// Appends what `fd` gives until its end, until `limit` bytes, until a stop signal or, with a
// `time_limit` above 0, until that many seconds have passed.
read_end read_to_end(int fd, std::string& out, std::size_t limit, int time_limit) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
    char buffer[4096];
    std::size_t total = 0;
    for (;;) {
        const read_end waited = wait_readable(fd, time_limit, deadline);
        if (waited != read_end::whole) {
            return waited;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t got = static_cast<std::size_t>(n);
            out.append(buffer, std::min(got, limit - total));
            if (got > limit - total) {
                return read_end::over_limit;
            }
            total += got;
        } else if (n == 0 || errno != EINTR) {
            return read_end::whole;
        }
    }
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        out.push_back(const_cast<char*>(arg.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

bool streams_output(const child_streams& streams) {
    return streams.capture == nullptr && streams.on_output != nullptr;
}

// The pipes a run reads: one for a capture (both streams), or one per stream when they are
// handed on as they arrive; -1 where there is none.
struct run_pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    bool open(const child_streams& streams) {
        if (streams.capture != nullptr) {
            return pipe2(out, O_CLOEXEC) == 0;
        }
        if (streams_output(streams)) {
            return pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
        }
        return true;
    }
    void close_write_ends() {
        close_fd(out[1]);
        close_fd(err[1]);
    }
    void close_all() {
        close_write_ends();
        close_fd(out[0]);
        close_fd(err[0]);
    }
    static void close_fd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
};

// Hands what the two pipes give to `sink` until both reach their end.
void relay_to_end(int out_fd, int err_fd, const std::function<void(int, std::string_view)>& sink) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    char buffer[4096];
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sink(i + 1, std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

void add_stream_actions(file_actions& actions, const child_streams& streams, const run_pipes& pipes,
                        int input_fd) {
    if (input_fd >= 0) {
        posix_spawn_file_actions_adddup2(actions.get(), input_fd, STDIN_FILENO);
    } else if (streams.null_stdin || streams.capture != nullptr || streams_output(streams)) {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (streams.capture != nullptr) {
        posix_spawn_file_actions_adddup2(actions.get(), pipes.out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), pipes.out[1], STDERR_FILENO);
        return;
    }
    if (streams_output(streams)) {
        posix_spawn_file_actions_adddup2(actions.get(), pipes.out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), pipes.err[1], STDERR_FILENO);
        return;
    }
    if (streams.null_stdout) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (streams.null_stderr) {
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
}

// Starts and waits for one program; returns its status.
int spawn_and_wait(const std::vector<std::string>& argv, const child_streams& streams) {
    run_pipes pipes;
    if (!pipes.open(streams)) {
        pipes.close_all();
        if (streams.on_end != nullptr) {
            streams.on_end(kCannotStart);
        }
        return kCannotStart;
    }
    input_feed input;
    const bool fed = !streams.input.empty() || streams.input_from >= 0;
    if (fed && !input.open()) {
        pipes.close_all();
        if (streams.on_end != nullptr) {
            streams.on_end(kCannotStart);
        }
        return kCannotStart;
    }
    file_actions actions;
    add_stream_actions(actions, streams, pipes, input.program_end());
    spawn_attributes attr(signals_reset_in_child());
    std::vector<char*> args = c_argv(argv);
    char* const* env = streams.environment != nullptr ? streams.environment : environ;
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), env);
    pipes.close_write_ends();
    if (failed != 0) {
        pipes.close_all();
        if (streams.on_end != nullptr) {
            streams.on_end(kCannotStart);
        }
        return kCannotStart;
    }
    if (fed) {
        input.start(streams.input,
                    streams.relay_input && !streams.null_stdin && streams.capture == nullptr,
                    streams.input_from);
    }
    const int slot = remember_child(pid);
    // A signal that came while the program was being started was not passed on to it.
    if (pending_stop_signal() != 0 && !in_interrupt_hooks()) {
        ::kill(pid, pending_stop_signal());
    }
    read_end end = read_end::whole;
    if (streams.capture != nullptr) {
        end =
            read_to_end(pipes.out[0], *streams.capture, streams.capture_limit, streams.time_limit);
    } else if (streams_output(streams)) {
        relay_to_end(pipes.out[0], pipes.err[0], streams.on_output);
    }
    pipes.close_all();
    // A program that would go on writing, or never end, is not waited for; after a stop
    // signal it has had the signal already.
    if (end == read_end::over_limit || end == read_end::timed_out) {
        ::kill(pid, SIGTERM);
    }
    if (end == read_end::timed_out && streams.timed_out != nullptr) {
        *streams.timed_out = true;
    }
    const int status = wait_for(pid);
    input.stop();
    forget_child(slot);
    const int result = end == read_end::whole ? status : 1;
    if (streams.on_end != nullptr) {
        streams.on_end(result);
    }
    return result;
}

}  // namespace

std::vector<int> run_programs_at_once(const std::vector<std::vector<std::string>>& argvs,
                                      const child_streams& streams) {
    install_stop_handlers_once();
    flush_all_streams();
    enter_busy();
    spawn_attributes attr(signals_reset_in_child());
    std::vector<pid_t> pids;
    for (const std::vector<std::string>& argv : argvs) {
        file_actions actions;
        const run_pipes none;
        add_stream_actions(actions, streams, none, -1);
        std::vector<char*> args = c_argv(argv);
        pid_t pid = -1;
        if (argv.empty() || streams.capture != nullptr ||
            posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ) != 0) {
            pid = -1;
        }
        pids.push_back(pid);
    }
    std::vector<int> statuses;
    for (pid_t pid : pids) {
        statuses.push_back(pid < 0 ? kCannotStart : wait_for(pid));
    }
    leave_busy();
    return statuses;
}

int run_program(const std::vector<std::string>& argv, const child_streams& streams) {
    if (argv.empty()) {
        return kCannotStart;
    }
    install_stop_handlers_once();
    // The child writes to the same streams: what the program printed before must come first.
    flush_all_streams();
    enter_busy();
    if (pending_stop_signal() != 0 && !in_interrupt_hooks()) {
        if (streams.on_end != nullptr) {
            streams.on_end(kCannotStart);
        }
        finish_interrupt();
    }
    const int status = spawn_and_wait(argv, streams);
    if (pending_stop_signal() != 0 && !in_interrupt_hooks()) {
        finish_interrupt();
    }
    leave_busy();
    return status;
}

}  // namespace velmora
