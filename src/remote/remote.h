// The remote gateway: every ssh, scp and rsync the program runs, started from the argument
// vectors of remote_argv (no local shell), through one OpenSSH control master per server
// per run (masters).
#pragma once

#include <functional>
#include <string>

#include "process.h"
#include "remote_argv.h"
#include "remote_line.h"
#include "target.h"

namespace velmora::remote {

// Runs `remote_line` on the server; returns the exit status, kSshFailed at once when the
// server was found offline earlier in this run. The line travels on the session's standard
// input to kLineReader, the only remote command ssh is given, so it is in no argument list;
// after it comes the end of input, or with `streams.relay_input` the program's own input.
int run_ssh(const target& t, const std::string& remote_line, const child_streams& streams = {},
            bool batch = false);
// Like run_ssh, for a line that is the run's one connection to the server (the overview's
// agent probe, a command on one service): through the server's control master when one is
// up, and never opening one, since a master would only add its own start and close to a
// lone connection; unless masters are kept between runs, where it opens or joins the kept
// one as every other run does. With `batch` (a probe) no prompt may block it.
int run_ssh_once(const target& t, const std::string& remote_line, const child_streams& streams,
                 bool batch = true);

// Runs `first`, a step whose connection to the server comes before the line's (the rsync
// before an install's line, the copy before a restore's), and then the remote line that
// `make_line` makes, as run_ssh does; the line's session is opened as soon as the server's
// control master is up, so that it is set up while `first` runs, and it gets its line only
// once `first` has returned 0 (`make_line` is called then), else it runs nothing. Sets
// `first_status` to the status of `first`; returns the line's status, or `first_status` when
// that is not 0.
int run_ssh_after(const target& t, const std::function<int()>& first,
                  const std::function<std::string()>& make_line, const child_streams& streams,
                  int& first_status);

// Ends what this run's remote lines started on the server and still runs there (a probe
// that ran out of time). An interrupt does the same on every server with a line under way.
void hang_up(const target& t);

// Each runs the line of `cmd` on the server and returns true when its exit status is 0;
// none prints why it failed. The capturing one appends the line's standard output and
// error to `out`. Only the one `with_input` relays the program's standard input to the
// command (a template script reads the operator's input); the others leave it unread.
bool execute_ssh_command(const target& t, const sCommand& cmd);
bool execute_ssh_command_with_input(const target& t, const sCommand& cmd);
bool execute_ssh_command_and_capture_output(const target& t, const sCommand& cmd, std::string& out);

// Mirrors the local directory `source` into `destination` on the server.
int rsync_push(const target& t, const std::string& source, const std::string& destination);
// Runs the mirror rsync_push would run as a dry run, nothing changed on either side, and
// appends its list of changes (standard output and error) to `out`.
int rsync_preview(const target& t, const std::string& source, const std::string& destination,
                  std::string& out);
// Mirrors the directories of `push` in one rsync, with the streams given; a server it could
// not reach (kSshFailed) is not dialled again in this run.
int rsync_push_tree(const target& t, const tree_push& push, const child_streams& streams);
// Copies the server's `remote_file` to `local_file`, or `local_file` to the server's
// `remote_file`; `silent` sends scp's output to /dev/null.
int scp_get(const target& t, const std::string& remote_file, const std::string& local_file,
            bool silent);
int scp_put(const target& t, const std::string& local_file, const std::string& remote_file,
            bool silent);

// Runs `ssh ... 'echo connected'` with its standard error to /dev/null and BatchMode, never
// through a control master; returns true when it printed and succeeded. A server found
// offline is not dialled again in this run.
bool probe_online(const target& t);

// Returns true when an ssh of this run could not reach its server: it ended with kSshFailed
// and left no connection to the server up (without reuse every such end counts, as ssh
// itself tells them apart no better), or the server was found offline earlier.
bool unreachable_seen();

}  // namespace velmora::remote
