// The reading of rsync's itemized list of changes: what each kind of line says.
#include "install_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora;

namespace {

TEST(ItemizedChanges, EachLineSaysCreatedChangedOrDeleted) {
    // rsync puts an eleven-character code before each path. Plus signs fill it for something new,
    // while a single letter such as c or p marks a difference in checksum or permissions.
    const std::string listed =
        "created directory /srv/v/services/www/template\n"
        "cd+++++++++ ./\n"
        ">f+++++++++ install.sh\n"
        "cd+++++++++ example/\n"
        ">f+++++++++ example/a file with blanks\n"
        ">fc........ page.html\n"
        ".f...p..... service.env\n"
        ".d...p..... data/\n"
        "*deleting   old.css\n"
        "*deleting   gone/\n"
        "skipping non-regular file \"link\"\n"
        "\n";
    // Eight of the twelve lines count. The "created directory" notice, the root "./", the skipped
    // file and the blank line are left out, and blanks inside a name are kept.
    const std::vector<std::pair<change_kind, std::string>> expected = {
        {change_kind::create, "install.sh"},
        {change_kind::create, "example/"},
        {change_kind::create, "example/a file with blanks"},
        {change_kind::change, "page.html"},
        {change_kind::change, "service.env"},
        {change_kind::change, "data/"},
        {change_kind::remove, "old.css"},
        {change_kind::remove, "gone/"},
    };
    const std::vector<mirror_change> changes = parse_itemized_changes(listed);
    // Stops on a wrong count, since the loop indexes both lists together.
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].kind, expected[i].first) << i;
        EXPECT_EQ(changes[i].path, expected[i].second) << i;
    }
}

TEST(ItemizedChanges, NothingListedIsNoChange) {
    EXPECT_TRUE(parse_itemized_changes("").empty());
    // A newly created root alone is no change.
    EXPECT_TRUE(parse_itemized_changes("cd+++++++++ ./\n").empty());
}

}  // namespace
