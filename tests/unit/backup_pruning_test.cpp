// Which archives pruning removes: only the older ones of the same server, template and
// service with a full time stamp, never the one just made, nothing when keeping all.
#include "backup_pruning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::backup_pruning::names_to_prune;
using velmora::backups::archive_name;
using velmora::backups::build_archive_name;
using velmora::backups::new_archive_name;

// Its stamp is later than the other 2025 ones used below, so by date it is the newest of them.
const archive_name kMade = new_archive_name("s1", "pg", "db", "2025-03-07_14-05-09");

std::string ours(const std::string& stamp) {
    return build_archive_name(new_archive_name("s1", "pg", "db", stamp));
}

TEST(NamesToPrune, RemovesTheOldestOfTheSameServiceOnly) {
    // The names are out of order, so the result shows sorting by stamp. The foreign and malformed
    // ones mostly carry 2020 stamps and would be removed first if they were matched by mistake.
    const std::vector<std::string> names = {
        ours("2025-03-05_00-00-00"),
        ours("2025-03-01_00-00-00"),
        ours("2025-03-06_00-00-00"),
        build_archive_name(kMade),
        ours("2025-03-01_00-00-00") + ".xxh64",
        "s2-_-pg-_-db-_-2020-01-01_00-00-00.tgz",
        "s1-_-pg-_-db2-_-2020-01-01_00-00-00.tgz",
        "s1-_-my-_-db-_-2020-01-01_00-00-00.tgz",
        "s1-_-pg-_-db-_-2020-01-01_00-00-00.tar.gz",
        "s1-_-pg-_-db-_-2020-01-01_00-00-0x.tgz",
        "s1-_-pg-_-db-_-x-_-2020-01-01_00-00-00.tgz",
        "notes.txt",
    };
    // Four archives belong to the service. Keeping 2 leaves the new one and 03-06, keeping 4
    // leaves them all, and 0 turns pruning off.
    EXPECT_EQ(names_to_prune(names, kMade, 2),
              (std::vector<std::string>{ours("2025-03-01_00-00-00"), ours("2025-03-05_00-00-00")}));
    EXPECT_EQ(names_to_prune(names, kMade, 1),
              (std::vector<std::string>{ours("2025-03-01_00-00-00"), ours("2025-03-05_00-00-00"),
                                        ours("2025-03-06_00-00-00")}));
    EXPECT_TRUE(names_to_prune(names, kMade, 4).empty());
    EXPECT_TRUE(names_to_prune(names, kMade, 0).empty());
}

TEST(NamesToPrune, NeverRemovesTheArchiveJustMadeEvenWhenOthersLookNewer) {
    // The new archive takes the single place kept although 2099 sorts after it, so the other one
    // goes.
    const std::vector<std::string> names = {build_archive_name(kMade), ours("2099-01-01_00-00-00")};
    EXPECT_EQ(names_to_prune(names, kMade, 1),
              (std::vector<std::string>{ours("2099-01-01_00-00-00")}));
    EXPECT_TRUE(names_to_prune({build_archive_name(kMade)}, kMade, 1).empty());
}

}  // namespace
