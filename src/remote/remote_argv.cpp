// The argument vectors of ssh, scp and rsync, and the connection settings of the run.
#include "remote_argv.h"

namespace velmora::remote {

namespace {

// A run closes its own masters itself; this only bounds a master whose run was killed.
constexpr int kControlPersistSeconds = 15;

// A colon is proof enough, since host names and IPv4 addresses hold none and the port has its own
// field in the target.
bool is_ipv6_literal(const std::string& host) {
    return host.find(':') != std::string::npos;
}

// The remote shell rsync starts: ssh [-p PORT] [OPTIONS].
std::string rsync_shell(const target& t, const std::vector<std::string>& options) {
    // rsync takes its remote shell as one string, so the vector is flattened: port 2222 with
    // {"-o", "BatchMode=yes"} gives "ssh -p 2222 -o BatchMode=yes". Nothing is quoted, so each
    // element of `options`, a ControlPath included, must be free of blanks.
    std::string shell = "ssh";
    if (!t.port.empty()) {
        shell += " -p " + t.port;
    }
    // rsync splits this line at blanks; a jump value holds none (server.env is checked).
    for (const std::string& option : jump_options(t)) {
        shell += " " + option;
    }
    for (const std::string& option : options) {
        shell += " " + option;
    }
    return shell;
}

// Built on first use, so the defaults are there even when nothing was set.
settings& current_settings() {
    static settings s;
    return s;
}

}  // namespace

void set_run_settings(const settings& s) {
    // Overwrites the one shared object without a lock; references handed out by run_settings() see
    // the new values.
    current_settings() = s;
}

const settings& run_settings() {
    return current_settings();
}

std::string ssh_destination(const target& t) {
    return t.user.empty() ? t.host : t.user + "@" + t.host;
}

std::string copy_destination(const target& t) {
    // The brackets keep a colon of the address from being read as the one that separates host and
    // path: "::1" becomes "[::1]", to which callers add ":" and the path.
    const std::string host = is_ipv6_literal(t.host) ? "[" + t.host + "]" : t.host;
    return t.user.empty() ? host : t.user + "@" + host;
}

namespace {

std::string escape_remote_path(const std::string& path, const std::string& special) {
    std::string out;
    for (char c : path) {
        if (special.find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace

// The backslash is in this set but not in rsync's: `a\b*` becomes `a\\b\*` here and `a\b\*` in
// literal_rsync_path.
std::string literal_scp_source(const std::string& path) {
    return escape_remote_path(path, "\\*?[]");
}

std::string literal_rsync_path(const std::string& path) {
    return escape_remote_path(path, "*?[]");
}

std::vector<std::string> jump_options(const target& t) {
    if (t.proxy_jump.empty()) {
        return {};
    }
    return {"-J", t.proxy_jump};
}

std::vector<std::string> wait_options(const settings& s, bool batch) {
    // With the defaults a silent connection is given up after about 5 * 3 = 15 s. ssh keeps the
    // first value it gets for an option, so probe_online overrides the time-out by putting its own
    // in front.
    std::vector<std::string> options = {
        "-o", "ConnectTimeout=" + std::to_string(s.connect_timeout),
        "-o", "ServerAliveInterval=" + std::to_string(s.alive_interval),
        "-o", "ServerAliveCountMax=" + std::to_string(s.alive_count)};
    if (batch) {
        append(options, {"-o", "BatchMode=yes"});
    }
    return options;
}

std::vector<std::string> ssh_argv(const target& t, const std::vector<std::string>& options,
                                  const std::string& remote_line) {
    std::vector<std::string> argv = {"ssh"};
    if (!t.port.empty()) {
        append(argv, {"-p", t.port});
    }
    append(argv, jump_options(t));
    append(argv, options);
    // The destination must follow the options, because ssh takes what comes after it as the remote
    // command.
    append(argv, {ssh_destination(t), remote_line});
    return argv;
}

std::vector<std::string> rsync_argv(const target& t, const std::vector<std::string>& options,
                                    const std::string& source, const std::string& destination) {
    // The slash after `source` sends the directory's contents, not the directory itself. -c
    // compares checksums, as modification times are not carried over without -t.
    return {"rsync",
            "--delete",
            "-zrpc",
            "-e",
            rsync_shell(t, options),
            source + "/",
            copy_destination(t) + ":" + literal_rsync_path(destination + "/")};
}

std::vector<std::string> rsync_preview_argv(const target& t,
                                            const std::vector<std::string>& options,
                                            const std::string& source,
                                            const std::string& destination) {
    std::vector<std::string> argv = rsync_argv(t, options, source, destination);
    // Inserted right after the program name, so the rest stays identical to the real push.
    argv.insert(argv.begin() + 1, {"--dry-run", "--itemize-changes"});
    return argv;
}

std::vector<std::string> rsync_tree_argv(const target& t, const std::vector<std::string>& options,
                                         const tree_push& push) {
    std::vector<std::string> argv = {"rsync", "--delete", "-zrpc", "-R", "--no-implied-dirs"};
    for (const std::string& rule : push.rules) {
        append(argv, {"--filter", rule});
    }
    if (!push.prelude.empty()) {
        // The server's shell runs this string with rsync's server arguments after it; when the
        // prelude fails, no rsync starts there and the transfer fails.
        append(argv, {"--rsync-path", push.prelude + " && rsync"});
    }
    append(argv, {"-e", rsync_shell(t, options)});
    // Root "/tmp/out" and path "etc/app" give "/tmp/out/./etc/app/", which -R places at etc/app
    // below the destination.
    for (const std::string& path : push.paths) {
        // "/./" starts the part of the path that is kept on the server.
        argv.push_back(push.root + "/./" + path + "/");
    }
    argv.push_back(copy_destination(t) + ":" + literal_rsync_path(push.destination + "/"));
    return argv;
}

std::vector<std::string> scp_argv(const target& t, const std::vector<std::string>& options,
                                  const std::string& from, const std::string& to) {
    std::vector<std::string> argv = {"scp"};
    if (!t.port.empty()) {
        // scp's port option is a capital -P; its -p preserves times and modes.
        append(argv, {"-P", t.port});
    }
    append(argv, jump_options(t));
    append(argv, options);
    append(argv, {from, to});
    return argv;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    // `more` must not be `to` itself: a vector cannot insert its own range.
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<std::string> control_options(const std::string& socket, const char* mode) {
    // Kept masters stay for the configured idle time.
    const int persist = run_settings().persist_seconds;
    // A persist_seconds of 600 is passed on, while 0 becomes 15, because ssh reads
    // ControlPersist=0 as staying open indefinitely.
    return {
        "-o", std::string("ControlMaster=") + mode,
        "-o", "ControlPath=" + socket,
        "-o", "ControlPersist=" + std::to_string(persist > 0 ? persist : kControlPersistSeconds)};
}

}  // namespace velmora::remote
