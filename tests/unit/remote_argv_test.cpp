/*
 * Compares whole argument vectors for ssh, rsync and scp, so an argument added, lost or moved
 * makes a test fail. The tests build one target, pass it to each builder with a list of ssh
 * options, and check how user, host, port and jump hosts are placed for each tool. Others cover
 * the escaping of remote paths, the push of several trees, and the timeouts given to ssh.
 */
#include "remote_argv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::remote {
namespace {

using args = std::vector<std::string>;

TEST(RemoteArgv, SshRsyncAndScpLeaveOutAnEmptyUserOrPortAndBracketIpv6ForCopies) {
    struct Case {
        target t;
        args ssh;
        args rsync;
        args scp;
    };
    const args o = {"-o", "X=1"};
    // For ::1, ssh takes the bare u@::1, but rsync and scp split host from path at a colon and so
    // need u@[::1]. The rsync rows hold port, jump hosts and options as one -e string.
    const Case cases[] = {
        {{"s", "u", "h", "22"},
         {"ssh", "-p", "22", "-o", "X=1", "u@h", "LINE"},
         {"rsync", "--delete", "-zrpc", "-e", "ssh -p 22 -o X=1", "/l/", "u@h:/r/"},
         {"scp", "-P", "22", "-o", "X=1", "/l", "u@h:/r"}},
        {{"s", "", "alias", ""},
         {"ssh", "-o", "X=1", "alias", "LINE"},
         {"rsync", "--delete", "-zrpc", "-e", "ssh -o X=1", "/l/", "alias:/r/"},
         {"scp", "-o", "X=1", "/l", "alias:/r"}},
        {{"s", "u", "::1", "2222"},
         {"ssh", "-p", "2222", "-o", "X=1", "u@::1", "LINE"},
         {"rsync", "--delete", "-zrpc", "-e", "ssh -p 2222 -o X=1", "/l/", "u@[::1]:/r/"},
         {"scp", "-P", "2222", "-o", "X=1", "/l", "u@[::1]:/r"}},
        {{"s", "u", "h", "22", "j@bastion:2200,second"},
         {"ssh", "-p", "22", "-J", "j@bastion:2200,second", "-o", "X=1", "u@h", "LINE"},
         {"rsync", "--delete", "-zrpc", "-e", "ssh -p 22 -J j@bastion:2200,second -o X=1", "/l/",
          "u@h:/r/"},
         {"scp", "-P", "22", "-J", "j@bastion:2200,second", "-o", "X=1", "/l", "u@h:/r"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ssh_argv(c.t, o, "LINE"), c.ssh) << c.t.host;
        EXPECT_EQ(rsync_argv(c.t, o, "/l", "/r"), c.rsync) << c.t.host;
        // A preview must be the real push plus two options after the program name, so that it
        // shows what the push would do.
        std::vector<std::string> preview = c.rsync;
        preview.insert(preview.begin() + 1, {"--dry-run", "--itemize-changes"});
        EXPECT_EQ(rsync_preview_argv(c.t, o, "/l", "/r"), preview) << c.t.host;
        // scp_argv gets its remote end ready made; the brackets come from copy_destination.
        EXPECT_EQ(scp_argv(c.t, o, "/l", copy_destination(c.t) + ":/r"), c.scp) << c.t.host;
    }
}

TEST(RemoteArgv, RemotePathsAreEscapedForWhatEachToolWouldExpand) {
    struct Case {
        const char* path;
        const char* scp_source;
        const char* rsync;
    };
    const Case cases[] = {
        {"/v/services/web", "/v/services/web", "/v/services/web"},
        {"/v/[a]b", "/v/\\[a\\]b", "/v/\\[a\\]b"},
        {"/v/*/q?", "/v/\\*/q\\?", "/v/\\*/q\\?"},
        // rsync protects a backslash itself; scp's pattern matching does not.
        {"/v/x\\", "/v/x\\\\", "/v/x\\"},
        {"/v/sp ace$'\"", "/v/sp ace$'\"", "/v/sp ace$'\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(literal_scp_source(c.path), c.scp_source) << c.path;
        EXPECT_EQ(literal_rsync_path(c.path), c.rsync) << c.path;
    }
    // rsync_argv escapes the remote path itself, then adds the slash, so callers pass the plain
    // path.
    EXPECT_EQ(rsync_argv({"s", "u", "h", ""}, {}, "/l", "/v/[a]b").back(), "u@h:/v/\\[a\\]b/");
}

TEST(RemoteArgv, ATreePushKeepsEachPathRelativeFiltersInOrderAndRunsItsPreludeFirst) {
    tree_push push;
    push.root = "/stage";
    push.paths = {"web/template", "web/config"};
    push.destination = "/v/[x]/services";
    push.rules = {"+ /web/", "- /*"};
    push.prelude = "PRELUDE";
    EXPECT_EQ(
        rsync_tree_argv({"s", "u", "h", "22"}, {"-o", "X=1"}, push),
        (args{"rsync", "--delete", "-zrpc", "-R", "--no-implied-dirs", "--filter", "+ /web/",
              "--filter", "- /*", "--rsync-path", "PRELUDE && rsync", "-e", "ssh -p 22 -o X=1",
              "/stage/./web/template/", "/stage/./web/config/", "u@h:/v/\\[x\\]/services/"}));
    // An empty prelude must drop the option, since "&& rsync" alone is a shell syntax error.
    push.prelude.clear();
    const args plain = rsync_tree_argv({"s", "", "h", ""}, {}, push);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "--rsync-path"), 0);
}

TEST(RemoteArgv, EveryWaitIsBoundedAndProbesNeverPrompt) {
    settings s;
    s.connect_timeout = 7;
    s.alive_interval = 2;
    s.alive_count = 4;
    // Here ssh gives up on a silent server after about 2 x 4 = 8 seconds.
    const args plain = {"-o", "ConnectTimeout=7",     "-o", "ServerAliveInterval=2",
                        "-o", "ServerAliveCountMax=4"};
    EXPECT_EQ(wait_options(s, false), plain);
    args batch = plain;
    batch.insert(batch.end(), {"-o", "BatchMode=yes"});
    EXPECT_EQ(wait_options(s, true), batch);
}

}  // namespace
}  // namespace velmora::remote
