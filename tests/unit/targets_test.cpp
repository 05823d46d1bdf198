// Target operands: exact names, groups of two config directories, lists and patterns, and
// the error each kind of miss prints.
#include "targets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Two config directories: c1 holds web1, web2 and db1, c2 holds web10 and db1 again; c1's
// group "web" shadows c2's, c2 alone has "db".
class Targets : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velmora-targets.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern).string();
        for (const char* server : {"c1/servers/web1", "c1/servers/web2", "c1/servers/db1",
                                   "c2/servers/web10", "c2/servers/db1"}) {
            write(std::string(server) + "/server.env",
                  "SSH_HOST=127.0.0.1\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=/srv/v\n");
        }
        // The comment, the blank line and the spaces around web2 must all drop out: @web is
        // expected to give web1 and web2 and nothing else.
        write("c1/groups/web", "# the front\n\nweb1\n  web2  \n");
        // Were the two web files merged, @web would give db1 as well.
        write("c2/groups/web", "db1\n");
        // A group line may itself be a pattern. Both directories hold a db1, yet @db lists it
        // once.
        write("c2/groups/db", "db*\n");
        write("c1/groups/empty", "# nothing yet\n\n");
        write("c1/groups/stale", "web1\ngone\n");
        write("c1/groups/nomatch", "x*\n");
        // gConfig() outlives a single test, so each test starts from an empty configuration.
        gConfig() = config();
        // The order of the two calls matters: c1 is added first, and its web group is the one that
        // counts.
        ASSERT_TRUE(gConfig().add_local_config_directory(root_ + "/c1"));
        ASSERT_TRUE(gConfig().add_local_config_directory(root_ + "/c2"));
    }
    void TearDown() override {
        // Reset here too, so that no later test in the process is left with paths into the deleted
        // directory.
        gConfig() = config();
        fs::remove_all(root_);
    }
    void write(const std::string& relative, const std::string& text) const {
        const fs::path path = root_ + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::string root_;
};

struct target_case {
    std::string operand;
    std::vector<std::string> names;
    // Follows the form of the operand, not the number of names: "web1,web1" gives one name and is
    // still many.
    bool many;
};

TEST_F(Targets, OperandsNameTheirServersInNameOrder) {
    // Names sort as text, so web10 comes before web2. A ? takes exactly one character, which keeps
    // web10 out of "web?", and [!1] refuses both web1 and web10, which leaves web2.
    const std::vector<target_case> cases = {
        {"web1", {"web1"}, false},
        {"db1", {"db1"}, false},
        {"@all", {"db1", "web1", "web10", "web2"}, true},
        {"@web", {"web1", "web2"}, true},
        {"@db", {"db1"}, true},
        {"web2,web1", {"web1", "web2"}, true},
        {"web1,web1", {"web1"}, true},
        {"web?", {"web1", "web2"}, true},
        {"web*", {"web1", "web10", "web2"}, true},
        {"web[!1]*", {"web2"}, true},
        {"web1[0-9]", {"web10"}, true},
        {"@db,web1", {"db1", "web1"}, true},
        {"db*,web1", {"db1", "web1"}, true},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto resolved = resolve_target(c.operand);
        const std::string err = testing::internal::GetCapturedStderr();
        // Has to be an ASSERT: the lines below dereference the result.
        ASSERT_TRUE(resolved.has_value()) << c.operand << ": " << err;
        EXPECT_EQ(resolved->names, c.names) << c.operand;
        EXPECT_EQ(resolved->many, c.many) << c.operand;
        EXPECT_EQ(err, "") << c.operand;
    }
}

TEST_F(Targets, AMissNamesWhatMatchedNothing) {
    // One bad part fails the whole operand, so "web1,nosuch" gives no value although web1 exists.
    // For a group the message names the line that failed, as with gone in @stale and x* in
    // @nomatch; @empty has no such line, so the operand itself is named.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nosuch", "Error: Server not found: nosuch\n"},
        {"web1,nosuch", "Error: Server not found: nosuch\n"},
        {"x*", "Error: No server matches: x*\n"},
        {"web1,x?", "Error: No server matches: x?\n"},
        {"@missing", "Error: Group not found: missing\n"},
        {"@empty", "Error: No server matches: @empty\n"},
        {"@stale", "Error: Server not found: gone\n"},
        {"@nomatch", "Error: No server matches: x*\n"},
        {"@", "Error: Invalid group name: \n"},
        {"web1,,web2", "Error: Empty server name in the list: web1,,web2\n"},
        {"db1,", "Error: Empty server name in the list: db1,\n"},
    };
    for (const auto& [operand, expected] : cases) {
        testing::internal::CaptureStderr();
        const auto resolved = resolve_target(operand);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << operand;
        EXPECT_FALSE(resolved.has_value()) << operand;
    }
}

TEST_F(Targets, AnExactNameComesBeforeEveryOtherReading) {
    // Names that read as a group, a list or a pattern still mean the server of that name.
    for (const char* odd : {"@web", "a,b", "web*"}) {
        // Each server is created just before it is looked up. "web*" would otherwise match web1,
        // web10 and web2, and "@web" would open the group.
        write(std::string("c2/servers/") + odd + "/server.env", "SSH_HOST=h\n");
        const auto resolved = resolve_target(odd);
        ASSERT_TRUE(resolved.has_value()) << odd;
        EXPECT_EQ(resolved->names, std::vector<std::string>{odd});
        EXPECT_FALSE(resolved->many) << odd;
    }
}

TEST_F(Targets, GroupNamesListEveryDirectoryOnceWithAll) {
    // A directory under groups is no group, so adir must not be listed. "all" is listed without
    // having a file, and web appears once although both directories have it.
    fs::create_directories(root_ + "/c2/groups/adir");
    EXPECT_EQ(group_names(),
              (std::vector<std::string>{"all", "db", "empty", "nomatch", "stale", "web"}));
}

}  // namespace
