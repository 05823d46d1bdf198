// The archive name scheme: names built from their pieces parse back into the same pieces,
// unless a piece holds the separator or one forms where two pieces meet; which names break it.
#include "backups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using velmora::backups::archive_name;
using velmora::backups::build_archive_name;
using velmora::backups::name_breaks_backups;
using velmora::backups::new_archive_name;
using velmora::backups::parse_archive_name;

const std::string kStamp = "2025-03-07_14-05-09";

TEST(ArchiveName, BuildsTheSchemeOfFourPieces) {
    EXPECT_EQ(build_archive_name(new_archive_name("s1", "nginx", "web", kStamp)),
              "s1-_-nginx-_-web-_-2025-03-07_14-05-09.tgz");
}

TEST(ArchiveName, RoundTripsOrRefusesEveryPieceShape) {
    struct Case {
        std::string server, template_name, service;
        bool round_trips;
    };
    const Case cases[] = {
        {"s1", "nginx", "web", true},
        {"a-_b", "t_-x", "db_", true},  // pieces of the separator, none whole
        {"web.1", "a-b", "c_d", true},
        {"s1", "nginx", "a-_-b", false},   // service holds the separator
        {"a-_-b", "nginx", "web", false},  // server holds it
        {"s1", "ng-_-inx", "web", false},  // template holds it
        {"s1", "nginx", "db-_", false},    // a separator forms where service and stamp meet
        {"s1", "nginx", "-_-", false},
    };
    for (const Case& c : cases) {
        const archive_name name = new_archive_name(c.server, c.template_name, c.service, kStamp);
        const std::optional<archive_name> back = parse_archive_name(build_archive_name(name));
        EXPECT_EQ(back.has_value() && *back == name, c.round_trips)
            << c.server << " " << c.template_name << " " << c.service;
    }
}

TEST(ArchiveName, ParsesOnlyThreeSeparators) {
    const std::pair<std::string, bool> cases[] = {
        {"s1-_-nginx-_-web-_-2025-03-07_14-05-09.tgz", true},
        {"s1-_-nginx-_-web.tgz", false},
        {"s1-_-nginx-_-a-_-b-_-2025-03-07_14-05-09.tgz", false},
        {"plain.tgz", false},
        {"", false},
        {"-_--_--_-", true},
    };
    for (const auto& [file, parses] : cases) {
        EXPECT_EQ(parse_archive_name(file).has_value(), parses) << file;
    }
    const std::optional<archive_name> got =
        parse_archive_name("s1-_-nginx-_-web-_-2025-03-07_14-05-09.tgz");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (archive_name{"s1", "nginx", "web", "2025-03-07_14-05-09.tgz"}));
}

TEST(NameBreaksBackups, FindsTheSeparatorAnywhere) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},     {"web", false},   {"-_", false},     {"_-", false},
        {"-_-", true},   {"a-_-b", true},  {"-_-a", true},    {"a-_-", true},
        {"a-_b", false}, {"a_-_b", false}, {"a--_--b", true}, {"a-__-b", false},
    };
    for (const auto& [name, breaks] : cases) {
        EXPECT_EQ(name_breaks_backups(name), breaks) << name;
    }
}

}  // namespace
