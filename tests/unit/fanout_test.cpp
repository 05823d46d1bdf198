/*
 * Checks how a limit on parallel work is worked out from the CPU count, the open-file limit and an
 * optional setting, and how the text of that setting is parsed. The file bound is tested alone and
 * again as the cap inside the full limit. The parser answers 0 for blank text and nullopt for text
 * it refuses, whereas nullopt passed to the limit means that nothing was configured.
 */
#include "fanout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using velmora::fanout_file_bound;
using velmora::fanout_limit;
using velmora::parse_fanout_setting;

struct LimitCase {
    unsigned cpus;
    std::uint64_t open_files;
    std::optional<std::size_t> configured;
    std::size_t expected;
};

// With 16 CPUs the default would be 16 * 8 = 128, but 256 descriptors allow only (256 - 64) / 4 =
// 48. The file bound is applied last, so it also cuts a configured 200 to 48.
TEST(FanoutLimit, FollowsTheMachineTheFileLimitAndTheSetting) {
    const LimitCase cases[] = {
        {1, 1024, std::nullopt, 16},       // never fewer than 16 by default
        {4, 1024, std::nullopt, 32},       // eight per CPU
        {15, 20000, std::nullopt, 120},    //
        {64, 1048576, std::nullopt, 256},  // never more than 256 by default
        {16, 256, std::nullopt, 48},       // what 256 descriptors leave room for
        {0, 1024, std::nullopt, 16},       // an unknown CPU count counts as one
        {4, 1024, 200, 200},               // the setting overrides the machine
        {4, 1024, 1, 1},                   //
        {4, 256, 200, 48},                 // but not the file limit
        {4, 10, 200, 1},                   // and there is always room for one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fanout_limit(c.cpus, c.open_files, c.configured), c.expected)
            << c.cpus << " CPUs, " << c.open_files << " files, setting "
            << (c.configured ? std::to_string(*c.configured) : "none");
    }
}

// The values fit (files - 64) / 4 with a minimum of 1: 1024 gives 240 and 68 gives 1. Zero files
// must not wrap around in unsigned arithmetic.
TEST(FanoutLimit, TheFileBoundLeavesRoomForTheRestOfTheProgram) {
    EXPECT_EQ(fanout_file_bound(0), 1u);
    EXPECT_EQ(fanout_file_bound(68), 1u);
    EXPECT_EQ(fanout_file_bound(1024), 240u);
    EXPECT_EQ(fanout_file_bound(UINT64_MAX) > 1000000u, true);
}

// Blank text is accepted as 0, although a typed 0 is refused. Leading zeros do not mean octal:
// 0016 is 16.
TEST(FanoutSetting, AcceptsWholeNumbersFromOneTo4096) {
    const std::pair<std::string, std::size_t> accepted[] = {
        {"", 0}, {"  ", 0}, {"1", 1}, {"64", 64}, {" 8 ", 8}, {"4096", 4096}, {"0016", 16},
    };
    for (const auto& [text, expected] : accepted) {
        EXPECT_EQ(parse_fanout_setting(text), std::optional<std::size_t>(expected)) << text;
    }
}

TEST(FanoutSetting, RefusesAnythingElseWithOneErrorLine) {
    for (const std::string text :
         {"0", "4097", "10000", "-1", "8x", "1.5", "eight", "99999999999"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_fanout_setting(text), std::nullopt) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Invalid value for servers.parallel in the user configuration (a whole "
                  "number from 1 to 4096): " +
                      text + "\n");
    }
}
