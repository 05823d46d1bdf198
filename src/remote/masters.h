// The run's OpenSSH control masters: one per server per run, in a private directory, so that
// every ssh, scp and rsync of a run to a server shares one connection; or, when the settings
// keep them (persist_seconds), one per user and server shared by the runs that follow.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "remote_argv.h"

namespace velmora::remote {

// Makes the argument vector of one program from the ssh options it is to carry.
using argv_builder = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

// Runs the program that `build` makes from `options`, through the server's control master
// when the run reuses connections (the first connection becomes the master; one started
// meanwhile waits for it); returns the program's exit status.
int run_through_master(const target& t, std::vector<std::string> options,
                       const child_streams& streams, const argv_builder& build);

// Calls `then` once the run's control master of `server` is up: at once when it is, else from
// the connection that starts it, before that connection's program runs; never when the run
// does not reuse connections or the master does not start. A second call replaces the first.
void when_master_up(const std::string& server, std::function<void()> then);
// Drops what when_master_up left for `server` and has not been called.
void forget_master_waiter(const std::string& server);

// Returns the socket of `server`'s master while it runs, "" otherwise.
std::string live_socket(const std::string& server);
// Returns true when masters outlive the run (the settings' persist_seconds).
bool persisting();

// Records that `server` did not answer, so that the run does not dial it again.
void mark_offline(const std::string& server);
// True when the run's connections to `server` go through a master and none is up: the first
// of them could not log in, whatever the program that ran it made of that.
bool login_failed(const std::string& server);
bool is_offline(const std::string& server);

// Closes every control master this run opened and removes their directory (also done at
// exit and on an interrupt); kept masters end by themselves once idle.
void close_all();

}  // namespace velmora::remote
