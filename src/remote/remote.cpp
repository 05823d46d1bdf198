// The remote gateway: ssh, scp and rsync started through the run's control masters, and the
// hang-up of the run's remote steps after an interrupt.
#include "remote.h"

#include "interrupts.h"
#include "masters.h"

namespace velmora::remote {

namespace {

// Sends a hang-up to the process group of every other session of this connection: through
// the master those are the run's own remote steps still running (sshd makes each session's
// shell a process group leader and the child of the connection's process).
const char* const kHangupLine =
    "ps -e -o pid= -o ppid= | while read -r p pp; do "
    "if [ \"$pp\" = \"$PPID\" ] && [ \"$p\" != \"$$\" ]; then kill -HUP -- \"-$p\"; fi; "
    "done 2>/dev/null; true";

// After an interrupt: ends what the run still runs on the server, through its own master. A
// run without one has no channel left to reach those sessions by.
void send_hangup(const target& t) {
    const std::string socket = live_socket(t.server);
    // A kept master may carry other runs' sessions too: they are not this run's to end.
    if (socket.empty() || persisting()) {
        return;
    }
    std::vector<std::string> options = wait_options(run_settings(), true);
    append(options, control_options(socket, "no"));
    child_streams quiet;
    quiet.null_stdin = quiet.null_stdout = quiet.null_stderr = true;
    run_program(ssh_argv(t, options, kHangupLine), quiet);
}

child_streams quiet_output(bool silent) {
    child_streams streams;
    streams.null_stdout = streams.null_stderr = silent;
    return streams;
}

}  // namespace

int run_ssh(const target& t, const std::string& remote_line, const child_streams& streams,
            bool batch) {
    if (is_offline(t.server)) {
        return kSshFailed;
    }
    // A captured run is a probe: no prompt may block it.
    const bool no_prompt = batch || streams.capture != nullptr;
    int hook = -1;
    const int status = run_through_master(t, wait_options(run_settings(), no_prompt), streams,
                                          [&](const std::vector<std::string>& options) {
                                              // Only now, when the first connection of the run has
                                              // set up its masters: hooks run newest first, and the
                                              // hang-up needs the master still open.
                                              hook = add_interrupt_hook([t] { send_hangup(t); });
                                              return ssh_argv(t, options, remote_line);
                                          });
    remove_interrupt_hook(hook);
    return status;
}

int run_ssh_once(const target& t, const std::string& remote_line, const child_streams& streams) {
    // A kept master serves the runs that follow, so then even a lone probe opens or joins one.
    if (run_settings().reuse && persisting()) {
        return run_ssh(t, remote_line, streams, true);
    }
    if (is_offline(t.server)) {
        return kSshFailed;
    }
    std::vector<std::string> options = wait_options(run_settings(), true);
    const std::string socket = run_settings().reuse ? live_socket(t.server) : "";
    if (!socket.empty()) {
        append(options, control_options(socket, "no"));
    }
    const int hook = add_interrupt_hook([t] { send_hangup(t); });
    const int status = run_program(ssh_argv(t, options, remote_line), streams);
    remove_interrupt_hook(hook);
    return status;
}

int rsync_push(const target& t, const std::string& source, const std::string& destination) {
    return run_through_master(t, wait_options(run_settings(), false), {},
                              [&](const std::vector<std::string>& options) {
                                  return rsync_argv(t, options, source, destination);
                              });
}

int rsync_push_tree(const target& t, const tree_push& push, const child_streams& streams) {
    if (is_offline(t.server)) {
        return kSshFailed;
    }
    const int status = run_through_master(
        t, wait_options(run_settings(), false), streams,
        [&](const std::vector<std::string>& options) { return rsync_tree_argv(t, options, push); });
    // rsync ends as its ssh did when that could not reach the server.
    if (status == kSshFailed) {
        mark_offline(t.server);
    }
    return status;
}

int scp_get(const target& t, const std::string& remote_file, const std::string& local_file,
            bool silent) {
    const std::string from = copy_destination(t) + ":" + literal_scp_source(remote_file);
    return run_through_master(t, wait_options(run_settings(), false), quiet_output(silent),
                              [&](const std::vector<std::string>& options) {
                                  return scp_argv(t, options, from, local_file);
                              });
}

int scp_put(const target& t, const std::string& local_file, const std::string& remote_file,
            bool silent) {
    // scp takes its remote target as it is; only remote sources are matched as patterns.
    const std::string to = copy_destination(t) + ":" + remote_file;
    return run_through_master(t, wait_options(run_settings(), false), quiet_output(silent),
                              [&](const std::vector<std::string>& options) {
                                  return scp_argv(t, options, local_file, to);
                              });
}

bool probe_online(const target& t) {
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

bool execute_ssh_command_and_capture_output(const target& t, const sCommand& cmd,
                                            std::string& out) {
    child_streams streams;
    streams.capture = &out;
    return run_ssh(t, cmd.construct_safecmd(), streams) == 0;
}

}  // namespace velmora::remote
