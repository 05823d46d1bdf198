// Local and remote path functions: tables of inputs and the paths they must give.
#include "directories.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "scoped_env.h"
#include "server_env_manager.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Checks the paths that localpath, localfile, remotepath and remotefile build, mostly as rows of a
// label, a call and the expected text. The local functions take no configuration: they read the
// global gConfig(), which the fixture fills with two directories and empties again afterwards. The
// remote functions are given a server's base directory as text, which base_of reads from the
// server.env files written in SetUp. Each call is wrapped in a function, so it runs only when
// expect_paths reaches its row.
struct path_case {
    const char* call;
    std::function<std::string()> fn;
    std::string expected;
};

// The base directory of a server's record, read as the program reads it.
std::string base_of(const std::string& server) {
    // The record is looked up again on each call, through the directories in gConfig(). An unknown
    // server gives an empty string and a message on stderr.
    return server_env_manager(server).velmora_dir();
}

void expect_paths(const std::vector<path_case>& cases) {
    for (const auto& c : cases) {
        // EXPECT and not ASSERT, so one wrong row does not hide the ones after it; the label tells
        // which row failed.
        EXPECT_EQ(c.fn(), c.expected) << c.call;
    }
}

// Two config directories: c1 and c2, with servers in one, the other or both.
class Paths : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-dirtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern).string();
        c1_ = root_ + "/c1";
        c2_ = root_ + "/c2";
        // "both" and "dangling" are there for the search order: c1 and c2 each hold an entry of
        // that name.
        for (const char* dir : {"c1/servers/both", "c1/servers/rsrv", "c1/servers/slash",
                                "c2/servers/web/db", "c2/servers/both", "c2/servers/dangling"}) {
            fs::create_directories(root_ + "/" + dir);
        }
        std::ofstream(c1_ + "/servers/plainfile") << "x";
        fs::create_symlink(c2_ + "/servers/web", c1_ + "/servers/linked");
        // The target is missing on purpose. An existence check follows the link and finds nothing,
        // so the search should move on to the real "dangling" in c2.
        fs::create_symlink(root_ + "/nowhere", c1_ + "/servers/dangling");
        write_server_env("rsrv", "/home/u/.velmora");
        write_server_env("slash", "/srv/x/");
        // gConfig() outlives a single test, and a directory left in it would come before c1 and
        // shift the indexes.
        gConfig() = config();
        // The order counts: c1 becomes index 0, is searched first and gives the backup path.
        ASSERT_TRUE(gConfig().add_local_config_directory(c1_));
        ASSERT_TRUE(gConfig().add_local_config_directory(c2_));
    }
    void TearDown() override {
        gConfig() = config();
        fs::remove_all(root_);
    }

    void write_server_env(const std::string& server, const std::string& base) const {
        // Opening the stream does not create directories, so the server's directory must exist
        // already. Records go into c1 only.
        std::ofstream(c1_ + "/servers/" + server + "/server.env")
            << "SSH_HOST=127.0.0.1\nSSH_USER=u\nSSH_PORT=22\nVELMORA_DIR=" << base << "\n";
    }

    std::string root_, c1_, c2_;
};

TEST_F(Paths, ConfigDirectoriesByIndex) {
    // The two directories have indexes 0 and 1. Any other index, negative too, gives an empty
    // string, and the functions built on it stay empty as well: config_servers(2) is "" and not
    // "/servers".
    EXPECT_EQ(localpath::num_config_directories(), 2);
    expect_paths({
        {"config(0)", [] { return localpath::config(0); }, c1_},
        {"config(1)", [] { return localpath::config(1); }, c2_},
        {"config(2)", [] { return localpath::config(2); }, ""},
        {"config(-1)", [] { return localpath::config(-1); }, ""},
        {"config_templates(0)", [] { return localpath::config_templates(0); }, c1_ + "/templates"},
        {"config_servers(1)", [] { return localpath::config_servers(1); }, c2_ + "/servers"},
        {"config_servers(2)", [] { return localpath::config_servers(2); }, ""},
        {"backups_path()", [] { return localpath::backups_path(); }, c1_ + "/backups"},
    });
}

TEST_F(Paths, ServersAndServicesComeFromTheFirstDirectoryHoldingThem) {
    // Any existing entry counts as a server, even a plain file or a link to a directory. An empty
    // name joins to c1/servers/, which exists, so server("") finds something while server_env("")
    // and service_env with an empty part give "". The env paths are only built, not checked: web
    // has no server.env, yet its path is returned.
    expect_paths({
        {"server(web)", [] { return localpath::server("web"); }, c2_ + "/servers/web"},
        {"server(both)", [] { return localpath::server("both"); }, c1_ + "/servers/both"},
        {"server(plainfile)", [] { return localpath::server("plainfile"); },
         c1_ + "/servers/plainfile"},
        {"server(linked)", [] { return localpath::server("linked"); }, c1_ + "/servers/linked"},
        {"server(dangling)", [] { return localpath::server("dangling"); },
         c2_ + "/servers/dangling"},
        {"server(none)", [] { return localpath::server("none"); }, ""},
        {"server()", [] { return localpath::server(""); }, c1_ + "/servers/"},
        {"server_env(web)", [] { return localfile::server_env("web"); },
         c2_ + "/servers/web/server.env"},
        {"server_env()", [] { return localfile::server_env(""); }, ""},
        {"server_env(none)", [] { return localfile::server_env("none"); }, ""},
        {"service(web,db)", [] { return localpath::service("web", "db"); },
         c2_ + "/servers/web/db"},
        {"service(none,db)", [] { return localpath::service("none", "db"); }, ""},
        {"service_env(web,db)", [] { return localfile::service_env("web", "db"); },
         c2_ + "/servers/web/db/service.env"},
        {"service_env(web,)", [] { return localfile::service_env("web", ""); }, ""},
        {"service_env(,db)", [] { return localfile::service_env("", "db"); }, ""},
        {"service_env(none,db)", [] { return localfile::service_env("none", "db"); }, ""},
    });
}

TEST_F(Paths, TextJoiningKeepsATrailingSeparatorPathJoiningDoesNot) {
    fs::create_directories(root_ + "/.config/velmora");
    // A directory read from the file keeps its trailing slash, while one added through
    // add_local_config_directory is made canonical. Hence this test loads a file and does not use
    // the fixture's directories.
    std::ofstream(root_ + "/.config/velmora/velmora.env")
        << "local.config.directories=" << c2_ << "/\n";
    const scoped_env home("HOME");
    home.set(root_.c_str());
    // Starts from an empty configuration, so that the directory in the file is index 0 and the
    // only one searched.
    gConfig() = config();
    ASSERT_TRUE(gConfig().load_config());
    // Joining as text puts "/servers" after "c2/" and gives "c2//servers"; joining as a path adds
    // no second separator. The paths of servers and services inherit the doubled one.
    expect_paths({
        {"config_servers(0)", [] { return localpath::config_servers(0); }, c2_ + "//servers"},
        {"server(web)", [] { return localpath::server("web"); }, c2_ + "//servers/web"},
        {"service_env(web,db)", [] { return localfile::service_env("web", "db"); },
         c2_ + "//servers/web/db/service.env"},
    });
}

TEST_F(Paths, AnUnsearchableDirectoryIsAnErrorNotAMissingServer) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root searches any directory, so the permission error cannot happen";
    }
    // Without search permission nobody can tell whether c1 holds "web". Falling through to c2,
    // which does hold it, could pick the wrong server, so the error must come out.
    fs::permissions(c1_ + "/servers", fs::perms::none);
    EXPECT_THROW(localpath::server("web"), fs::filesystem_error);
    // Put back before TearDown, since remove_all could not list the directory otherwise.
    fs::permissions(c1_ + "/servers", fs::perms::owner_all);
}

TEST_F(Paths, RemotePathsFollowTheServersBaseDirectory) {
    testing::internal::CaptureStderr();
    // The base is put in front unchanged, so "/srv/x/" gives "/srv/x//services".
    expect_paths({
        {"VELMORA_DIR(rsrv)", [] { return base_of("rsrv"); }, "/home/u/.velmora"},
        {"services(rsrv)", [] { return remotepath::services(base_of("rsrv")); },
         "/home/u/.velmora/services"},
        {"service(rsrv,db)", [] { return remotepath::service(base_of("rsrv"), "db"); },
         "/home/u/.velmora/services/db"},
        {"service_config(rsrv,db)",
         [] { return remotepath::service_config(base_of("rsrv"), "db"); },
         "/home/u/.velmora/services/db/config"},
        {"service_template(rsrv,db)",
         [] { return remotepath::service_template(base_of("rsrv"), "db"); },
         "/home/u/.velmora/services/db/template"},
        {"remotefile::service_env(rsrv,db)",
         [] { return remotefile::service_env(base_of("rsrv"), "db"); },
         "/home/u/.velmora/services/db/config/service.env"},
        {"backups(rsrv)", [] { return remotepath::backups(base_of("rsrv")); },
         "/home/u/.velmora/backups"},
        {"services(slash)", [] { return remotepath::services(base_of("slash")); },
         "/srv/x//services"},
        {"backups(slash)", [] { return remotepath::backups(base_of("slash")); }, "/srv/x//backups"},
    });
    // Reading an existing record must not print anything.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Paths, RemotePathsOfAnUnknownServerAreEmpty) {
    testing::internal::CaptureStderr();
    // The remotepath functions keep an empty base empty: the result is "" and not "/services",
    // which would be a path at the root of the remote machine.
    expect_paths({
        {"VELMORA_DIR(none)", [] { return base_of("none"); }, ""},
        {"services(none)", [] { return remotepath::services(base_of("none")); }, ""},
        {"service(none,db)", [] { return remotepath::service(base_of("none"), "db"); }, ""},
        {"service_config(none,db)",
         [] { return remotepath::service_config(base_of("none"), "db"); }, ""},
        {"service_template(none,db)",
         [] { return remotepath::service_template(base_of("none"), "db"); }, ""},
        {"backups(none)", [] { return remotepath::backups(base_of("none")); }, ""},
        {"remotefile::service_env(none,db)",
         [] { return remotefile::service_env(base_of("none"), "db"); }, "/service.env"},
    });
    // Reading the record of an unknown server says it is not there.
    const std::string err = testing::internal::GetCapturedStderr();
    // Searched for and not compared whole, because base_of runs in each row above and the message
    // goes on after this text.
    EXPECT_NE(err.find("Server environment file not found: "), std::string::npos) << err;
}

TEST(LocalPath, SystemTemplatesCanBeMovedByTheEnvironment) {
    const scoped_env dir("VELMORA_SYSTEM_TEMPLATES");
    // Cleared first, as the variable may already be set where the tests run.
    dir.unset();
    EXPECT_EQ(localpath::system_templates(), VELMORA_DEFAULT_SYSTEM_TEMPLATES);
    // A variable that is set but empty counts as not set, and the default applies.
    dir.set("");
    EXPECT_EQ(localpath::system_templates(), VELMORA_DEFAULT_SYSTEM_TEMPLATES);
    dir.set("/x/templates");
    EXPECT_EQ(localpath::system_templates(), "/x/templates");
}

TEST(LocalPath, WithoutConfigurationEveryDirectoryIsEmpty) {
    // No fixture fills the configuration here, so the test empties it itself and does not depend
    // on which test ran before.
    gConfig() = config();
    EXPECT_EQ(localpath::num_config_directories(), 0);
    EXPECT_EQ(localpath::config(0), "");
    // Empty, not "/templates": no suffix is added when there is no directory to add it to.
    EXPECT_EQ(localpath::config_templates(0), "");
    EXPECT_EQ(localpath::server("web"), "");
    EXPECT_EQ(localpath::backups_path(), "");
}

}  // namespace
