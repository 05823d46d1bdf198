// Backup and restore refusals that need no configuration and no server: short argument lists,
// backup file names that could name another place, and names that break the file name scheme.
#include "main_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mc = velmora::main_commands;
using args_t = std::vector<std::string>;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the command with both streams captured and collects them afterwards, so a refusal can be
// checked for its status, its message and an empty standard output.
template <typename Command>
Outcome capture(Command command) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = command();
    std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}

TEST(Backup, RefusesWithoutServerAndService) {
    // The program and the command take the first two places, so even the longest of these lists
    // has a server but no service. The empty list must be refused as well, without reading an
    // element.
    for (const args_t& args :
         {args_t{}, args_t{"velmora", "backup"}, args_t{"velmora", "backup", "alpha"}}) {
        const Outcome got = capture([&] { return mc::backup(args, false); });
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "Error: backup command requires a server name and service name\n");
    }
}

TEST(Backup, SilentStillPrintsErrors) {
    // The true is the silent flag; it must not hide the reason for a refusal.
    const Outcome got = capture([] { return mc::backup({"velmora", "backup", "alpha"}, true); });
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "Error: backup command requires a server name and service name\n");
}

TEST(Restore, RefusesWithoutBackupFile) {
    const Outcome got = capture([] {
        // A server and a service are given, but the backup file in the fifth place is not.
        return mc::restore({"velmora", "restore", "alpha", "db"}, false);
    });
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "Error: not enough arguments.  velmora restore <server> <service> <backup-file>\n");
}

// The entry refuses these too; restore must hold on its own since it is a public operation.
TEST(Restore, RefusesFileNamesThatNameAnotherPlace) {
    // Several names follow the scheme exactly and are wrong only by the directory in front, so it
    // is the slash that gets them refused. The last two hold control characters, a newline and a
    // delete.
    const std::string names[] = {"..",
                                 ".",
                                 "../alpha-_-keeper-_-db-_-2025-03-07_14-05-09.tgz",
                                 "/etc/alpha-_-keeper-_-db-_-2025-03-07_14-05-09.tgz",
                                 "sub/alpha-_-keeper-_-db-_-2025-03-07_14-05-09.tgz",
                                 "alpha-_-keeper-_-db-_-2025\n.tgz",
                                 std::string("a\x7f") + ".tgz"};
    for (const std::string& name : names) {
        const Outcome got = capture([&] {
            return mc::restore({"velmora", "restore", "alpha", "db", name}, false);
        });
        EXPECT_EQ(got.status, 1) << name;
        EXPECT_EQ(got.out, "") << name;
        EXPECT_EQ(got.err, "Error: Invalid backup file name: " + name + "\n") << name;
    }
}

TEST(NameBreaksBackups, FindsTheSeparatorAnywhere) {
    // The three characters "-_-" separate the fields of a backup file name, so a name containing
    // them would be split in the wrong place. They count inside a longer run too, as in "a--_--b",
    // but "a-__-b" has two underscores and does not match.
    const std::pair<std::string, bool> cases[] = {
        {"", false},     {"web", false},   {"-_", false},     {"_-", false},
        {"-_-", true},   {"a-_-b", true},  {"-_-a", true},    {"a-_-", true},
        {"a-_b", false}, {"a_-_b", false}, {"a--_--b", true}, {"a-__-b", false},
    };
    for (const auto& [name, breaks] : cases) {
        EXPECT_EQ(mc::name_breaks_backups(name), breaks) << name;
    }
}

}  // namespace
