// The argument vectors of every ssh, scp and rsync the program runs, built from a server's
// target with time-outs and keep-alives, and the connection settings of the run they carry.
#pragma once

#include <string>
#include <vector>

#include "target.h"

namespace velmora::remote {

// The connection settings of a run; the core fills them from its configuration.
struct settings {
    int connect_timeout = 10;  // seconds to wait for the server's greeting
    int alive_interval = 5;    // seconds between keep-alive probes on an open connection
    int alive_count = 3;       // unanswered probes before the connection counts as dead
    bool reuse = true;         // one control master per server carries every connection
    int persist_seconds = 0;   // masters outlive the run until idle this long (0 = off)
    // Why the configured settings could not be used ("" when they could): every connection
    // is then refused with it, and the command ends.
    std::string problem;
};

// Makes `s` the settings of this run. REQUIRES: no connection is under way.
void set_run_settings(const settings& s);
// Returns the settings of this run: the defaults until set_run_settings was called.
const settings& run_settings();

// Returns USER@HOST, or HOST when the user is empty (what ssh takes).
std::string ssh_destination(const target& t);
// Returns USER@HOST: for an scp or rsync operand, with an IPv6 literal host in brackets.
std::string copy_destination(const target& t);
// Returns `path` with \ * ? [ and ] escaped by a backslash, so that scp's remote side takes
// a source as the one file it names rather than as a pattern.
std::string literal_scp_source(const std::string& path);
// Returns `path` with * ? [ and ] escaped by a backslash: rsync (3.2.4 and later) already
// protects every other byte of a remote operand from the server's shell, a backslash too,
// unless it escapes one of these.
std::string literal_rsync_path(const std::string& path);

// The argument vectors, without control options (the gateway adds them when it reuses).
// ssh [-p PORT] [OPTIONS] DEST LINE
std::vector<std::string> ssh_argv(const target& t, const std::vector<std::string>& options,
                                  const std::string& remote_line);
// rsync --delete -zrpc -e "ssh [-p PORT] [OPTIONS]" SOURCE/ DEST:DESTINATION/
std::vector<std::string> rsync_argv(const target& t, const std::vector<std::string>& options,
                                    const std::string& source, const std::string& destination);
// The same mirror as a dry run that lists each change it would make, one item a line:
// rsync --dry-run --itemize-changes --delete -zrpc ...
std::vector<std::string> rsync_preview_argv(const target& t,
                                            const std::vector<std::string>& options,
                                            const std::string& source,
                                            const std::string& destination);
// Several local directories mirrored in one rsync, each to the same place relative to one
// destination on the server.
struct tree_push {
    std::string root;                // the local directory the paths are relative to
    std::vector<std::string> paths;  // directories below `root`, each sent with its contents
    std::string destination;         // the server's directory the paths land under
    std::vector<std::string> rules;  // rsync filter rules, first match wins
    std::string prelude;             // a remote line that must succeed before rsync receives
};
// rsync --delete -zrpc -R --no-implied-dirs [--filter RULE]... [--rsync-path "PRELUDE &&
// rsync"] -e "ssh [-p PORT] [OPTIONS]" ROOT/./PATH/... DEST:DESTINATION/. The directories
// above each path keep their attributes on the server; missing ones are made.
std::vector<std::string> rsync_tree_argv(const target& t, const std::vector<std::string>& options,
                                         const tree_push& push);
// scp [-P PORT] [OPTIONS] FROM TO, with the remote operand given as DEST:PATH by the caller.
std::vector<std::string> scp_argv(const target& t, const std::vector<std::string>& options,
                                  const std::string& from, const std::string& to);

// The -o options that bound every wait of a non-interactive connection (connect time-out and
// keep-alives); `batch` adds BatchMode=yes, so that no prompt blocks a probe.
std::vector<std::string> wait_options(const settings& s, bool batch);

// Returns {"-J", JUMP} when the target names jump hosts, else nothing (ssh and scp alike).
std::vector<std::string> jump_options(const target& t);

// The -o options that make ssh use the control master at `socket` in `mode` (auto, no).
std::vector<std::string> control_options(const std::string& socket, const char* mode);

// Appends the arguments `more` to `to`.
void append(std::vector<std::string>& to, const std::vector<std::string>& more);

}  // namespace velmora::remote
