// The remote gateway: ssh, scp and rsync started through the run's control masters, and the
// hang-up of the run's remote steps after an interrupt.
#include "remote.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "interrupts.h"
#include "master_dirs.h"
#include "masters.h"
#include "report.h"
#include "streams.h"
#include "text.h"

namespace velmora::remote {

namespace {

std::atomic<bool> g_unreachable{false};

// Returns `status`, noting when it says that ssh could not reach the server.
int noting_reach(const target& t, int status) {
    if (status == kSshFailed && live_socket(t.server).empty()) {
        g_unreachable = true;
    }
    return status;
}

// The variable that marks the shell of each remote line of this run, in its environment.
const char* const kRunMark = "VELMORA_RUN";

// Returns this run's mark: random, so that no other run's processes carry it.
const std::string& run_mark() {
    static const std::string mark = [] {
        std::random_device random;
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < 16; ++i) {
            text += digits[random() % 16];
        }
        return text;
    }();
    return mark;
}

// Returns `remote_line` run by a shell whose environment holds this run's mark and stays
// until the line ends; the mark is taken out again for the line itself, so that the scripts
// get exactly their own variables. sshd makes each session its own process group.
std::string marked(const std::string& remote_line) {
    return std::string(kRunMark) + "=" + run_mark() + " bash -c " +
           shell_quote(std::string("unset ") + kRunMark + "; " + remote_line + "\nexit $?");
}

// Hangs up the process groups of the shells whose environment holds this run's mark: the
// sessions of the run's remote lines, through whatever connection they came, and nothing of
// another run's (a kept master also carries other runs' sessions) nor what left its session
// (a daemon a script started). Twice, for a session started meanwhile.
// Then waits, up to 3 s, until those groups are gone, so that what a line does when it is hung
// up (a backup removes the archive it held) is done when the command ends.
std::string hangup_line() {
    return "h() { for f in $(grep -lzx '" + std::string(kRunMark) + "=" + run_mark() +
           "' /proc/[0-9]*/environ 2>/dev/null); do p=${f#/proc/}; "
           "read -r _ _ _ _ g _ <\"/proc/${p%/environ}/stat\" && [ \"$g\" -gt 1 ] && "
           "kill -HUP -- \"-$g\" && gs=\"$gs $g\"; done; }; gs=; h 2>/dev/null; sleep 0.1; "
           "h 2>/dev/null; for g in $gs; do i=0; while kill -0 -- \"-$g\" 2>/dev/null && "
           "[ $i -lt 30 ]; do sleep 0.1; i=$((i+1)); done; done; true";
}

// The servers where a remote line of this run is under way, with how many.
class steps_under_way {
  public:
    void begin(const target& t) {
        std::lock_guard lock(mutex_);
        auto& entry = servers_[t.server];
        entry.first = t;
        ++entry.second;
    }
    void end(const target& t) {
        std::lock_guard lock(mutex_);
        --servers_[t.server].second;
    }
    std::vector<target> busy() {
        std::lock_guard lock(mutex_);
        std::vector<target> out;
        for (const auto& [server, entry] : servers_) {
            if (entry.second > 0) {
                out.push_back(entry.first);
            }
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::pair<target, int>> servers_;
};

steps_under_way& under_way() {
    static steps_under_way* instance = new steps_under_way();  // used by the interrupt hook
    return *instance;
}

// The ssh that runs the hang-up on `t`: through the run's master when one is up, else a
// connection of its own, with a short bound on the wait for it.
std::vector<std::string> hangup_argv(const target& t) {
    settings s = run_settings();
    s.connect_timeout = std::min(s.connect_timeout, 5);
    std::vector<std::string> options = wait_options(s, true);
    const std::string socket = live_socket(t.server);
    if (!socket.empty()) {
        append(options, control_options(socket, "no"));
    }
    return ssh_argv(t, options, hangup_line());
}

child_streams silent_streams() {
    child_streams quiet;
    quiet.null_stdin = quiet.null_stdout = quiet.null_stderr = true;
    return quiet;
}

// After an interrupt: ends what the run still runs on each server, all servers at once,
// through the masters while they are up, then closes them.
void hang_up_all() {
    std::vector<std::vector<std::string>> argvs;
    for (const target& t : under_way().busy()) {
        if (!is_offline(t.server)) {
            argvs.push_back(hangup_argv(t));
        }
    }
    run_programs_at_once(argvs, silent_streams());
    close_all();
}

// Registers hang_up_all as an interrupt hook, once, before the run's first connection.
void hang_up_on_interrupt() {
    static std::once_flag hook_once;
    std::call_once(hook_once, [] { add_interrupt_hook(hang_up_all); });
}

// Ends the command with the settings' problem, when they have one: a connection with
// settings that were not the user's would not be the one asked for.
void refuse_invalid_settings() {
    if (run_settings().problem.empty()) {
        return;
    }
    static std::mutex once;
    once.lock();  // a second thread here waits for the end
    error(run_settings().problem);
    flush_all_streams();
    ::_exit(1);
}

// Runs `run` with a step counted as under way on `t`, hung up on an interrupt.
template <typename Run>
int as_step(const target& t, Run run) {
    hang_up_on_interrupt();
    under_way().begin(t);
    const int status = run();
    under_way().end(t);
    return status;
}

// The streams of a run of `remote_line`: the line on standard input, to the fixed reader.
child_streams carrying(const std::string& remote_line, const child_streams& streams) {
    child_streams carried = streams;
    carried.input = carried_line(remote_line);
    return carried;
}

child_streams quiet_output(bool silent) {
    child_streams streams;
    streams.null_stdout = streams.null_stderr = silent;
    return streams;
}

// Runs the fixed reader on the server through the master, its line in `streams`' input;
// returns the exit status.
int run_reader(const target& t, const child_streams& streams, bool batch) {
    refuse_invalid_settings();
    if (is_offline(t.server)) {
        return noting_reach(t, kSshFailed);
    }
    // A captured run is a probe: no prompt may block it.
    const bool no_prompt = batch || streams.capture != nullptr;
    // The line travels on standard input to the fixed reader, which the marked shell runs
    // itself: an exec would leave no process with the mark.
    const std::string reader = marked(kLineReaderScript);
    const int status = as_step(t, [&] {
        return run_through_master(
            t, wait_options(run_settings(), no_prompt), streams,
            [&](const std::vector<std::string>& options) { return ssh_argv(t, options, reader); });
    });
    return noting_reach(t, status);
}

// Writes all of `text` to the non-blocking `fd`, until `reader_gone` says that the program
// that would read it has ended (a line longer than the pipe holds would wait forever).
void write_while_read(int fd, const std::string& text, const std::atomic<bool>& reader_gone) {
    std::size_t done = 0;
    while (done < text.size() && !reader_gone) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd writable = {fd, POLLOUT, 0};
            ::poll(&writable, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

int run_ssh(const target& t, const std::string& remote_line, const child_streams& streams,
            bool batch) {
    return run_reader(t, carrying(remote_line, streams), batch);
}

int run_ssh_once(const target& t, const std::string& remote_line, const child_streams& streams,
                 bool batch) {
    refuse_invalid_settings();
    // A kept master serves the runs that follow, so then even a lone line opens or joins one.
    if (run_settings().reuse && persisting()) {
        return run_ssh(t, remote_line, streams, batch);
    }
    if (is_offline(t.server)) {
        return noting_reach(t, kSshFailed);
    }
    // A command's lone line does what its master's start would: leftovers of killed runs go.
    if (!batch && run_settings().reuse) {
        sweep_left_runs();
    }
    std::vector<std::string> options =
        wait_options(run_settings(), batch || streams.capture != nullptr);
    const std::string socket = run_settings().reuse ? live_socket(t.server) : "";
    if (!socket.empty()) {
        append(options, control_options(socket, "no"));
    }
    const int status = as_step(t, [&] {
        return run_program(ssh_argv(t, options, marked(kLineReaderScript)),
                           carrying(remote_line, streams));
    });
    return noting_reach(t, status);
}

int run_ssh_after(const target& t, const std::function<int()>& first,
                  const std::function<std::string()>& make_line, const child_streams& streams,
                  int& first_status) {
    int line_pipe[2];
    if (!run_settings().reuse || ::pipe2(line_pipe, O_CLOEXEC) != 0) {
        first_status = first();
        return first_status != 0 ? first_status : run_ssh(t, make_line(), streams);
    }
    ::fcntl(line_pipe[1], F_SETFL, O_NONBLOCK);
    child_streams held = streams;
    held.input_from = line_pipe[0];
    int line_status = 0;
    std::atomic<bool> ended{false};
    std::thread session;
    when_master_up(t.server, [&] {
        session = std::thread([&] {
            line_status = run_reader(t, held, false);
            ended = true;
        });
    });
    first_status = first();
    forget_master_waiter(t.server);
    const bool opened = session.joinable();
    if (opened && first_status == 0) {
        write_while_read(line_pipe[1], carried_line(make_line()), ended);
    }
    // Without its line the session's reader reads the end of input, and runs nothing.
    ::close(line_pipe[1]);
    if (opened) {
        session.join();
    }
    ::close(line_pipe[0]);
    if (first_status != 0) {
        return first_status;
    }
    return opened ? line_status : run_ssh(t, make_line(), streams);
}

void hang_up(const target& t) {
    run_program(hangup_argv(t), silent_streams());
}

int rsync_push(const target& t, const std::string& source, const std::string& destination) {
    refuse_invalid_settings();
    hang_up_on_interrupt();
    return run_through_master(t, wait_options(run_settings(), false), {},
                              [&](const std::vector<std::string>& options) {
                                  return rsync_argv(t, options, source, destination);
                              });
}

int rsync_preview(const target& t, const std::string& source, const std::string& destination,
                  std::string& out) {
    child_streams streams;
    streams.capture = &out;
    return run_through_master(t, wait_options(run_settings(), false), streams,
                              [&](const std::vector<std::string>& options) {
                                  return rsync_preview_argv(t, options, source, destination);
                              });
}

int rsync_push_tree(const target& t, const tree_push& push, const child_streams& streams) {
    refuse_invalid_settings();
    hang_up_on_interrupt();
    if (is_offline(t.server)) {
        return kSshFailed;
    }
    const int status = run_through_master(
        t, wait_options(run_settings(), false), streams,
        [&](const std::vector<std::string>& options) { return rsync_tree_argv(t, options, push); });
    // rsync ends as its ssh did when that could not reach the server, unless it finished
    // before it saw its ssh end: then only the missing master tells, and the status says it
    // as ssh's would.
    if (status == kSshFailed || (status != 0 && login_failed(t.server))) {
        mark_offline(t.server);
        return kSshFailed;
    }
    return status;
}

int scp_get(const target& t, const std::string& remote_file, const std::string& local_file,
            bool silent) {
    refuse_invalid_settings();
    hang_up_on_interrupt();
    const std::string from = copy_destination(t) + ":" + literal_scp_source(remote_file);
    return run_through_master(t, wait_options(run_settings(), false), quiet_output(silent),
                              [&](const std::vector<std::string>& options) {
                                  return scp_argv(t, options, from, local_file);
                              });
}

int scp_put(const target& t, const std::string& local_file, const std::string& remote_file,
            bool silent) {
    refuse_invalid_settings();
    hang_up_on_interrupt();
    // scp takes its remote target as it is; only remote sources are matched as patterns.
    const std::string to = copy_destination(t) + ":" + remote_file;
    return run_through_master(t, wait_options(run_settings(), false), quiet_output(silent),
                              [&](const std::vector<std::string>& options) {
                                  return scp_argv(t, options, local_file, to);
                              });
}

bool probe_online(const target& t) {
    refuse_invalid_settings();
    std::vector<std::string> options = {"-o", "ConnectTimeout=5"};
    append(options, wait_options(run_settings(), true));
    child_streams streams;
    streams.null_stderr = true;
    const bool online = run_program(ssh_argv(t, options, "echo connected"), streams) == 0;
    if (!online) {
        mark_offline(t.server);
    }
    return online;
}

bool execute_ssh_command(const target& t, const sCommand& cmd) {
    return run_ssh(t, cmd.construct_safecmd()) == 0;
}

bool execute_ssh_command_with_input(const target& t, const sCommand& cmd) {
    child_streams streams;
    streams.relay_input = true;
    return run_ssh(t, cmd.construct_safecmd(), streams) == 0;
}

bool execute_ssh_command_and_capture_output(const target& t, const sCommand& cmd,
                                            std::string& out) {
    child_streams streams;
    streams.capture = &out;
    return run_ssh(t, cmd.construct_safecmd(), streams) == 0;
}

bool unreachable_seen() {
    return g_unreachable;
}

}  // namespace velmora::remote
