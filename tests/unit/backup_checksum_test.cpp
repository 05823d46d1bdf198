// The checksum file's line: what it writes reads back, and anything else is not a checksum.
#include "backup_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmora::backup_checksum::checksum_line;
using velmora::backup_checksum::checksum_path;
using velmora::backup_checksum::recorded_hash;

// The hash is padded to a fixed width, so 1 is written as fifteen zeros and a 1. Zero is among the
// values read back, so it must stay distinct from nullopt, which means no checksum.
TEST(ChecksumLine, WritesSixteenHexDigitsAndTheNameAndReadsThemBack) {
    EXPECT_EQ(checksum_line(0xef46db3751d8e999ULL, "a.tgz"), "ef46db3751d8e999  a.tgz\n");
    EXPECT_EQ(checksum_line(1, "a.tgz"), "0000000000000001  a.tgz\n");
    for (const std::uint64_t hash : {0ULL, 1ULL, 0xffffffffffffffffULL, 0x0123456789abcdefULL}) {
        EXPECT_EQ(recorded_hash(checksum_line(hash, "x")), hash);
    }
    EXPECT_EQ(checksum_path("/b/a.tgz"), "/b/a.tgz.xxh64");
}

TEST(ChecksumLine, RefusesWhatIsNotOneSuchLine) {
    // The near misses cover a missing name, a single space, capital digits, 15 and 17 digits, a
    // letter past f, a missing final line break and a second line. The last text needs its
    // explicit length, or it would end at the NUL that stands in for the sixteenth digit.
    const std::vector<std::string> texts = {"",
                                            "\n",
                                            "ef46db3751d8e999\n",
                                            "ef46db3751d8e999  \n",
                                            "ef46db3751d8e999 a.tgz\n",
                                            "EF46DB3751D8E999  a.tgz\n",
                                            "ef46db3751d8e99  a.tgz\n",
                                            "ef46db3751d8e9990  a.tgz\n",
                                            "ef46db3751d8e99g  a.tgz\n",
                                            "ef46db3751d8e999  a.tgz",
                                            "ef46db3751d8e999  a\nb\n",
                                            std::string("ef46db3751d8e99\0  a.tgz\n", 25)};
    for (const std::string& text : texts) {
        EXPECT_EQ(recorded_hash(text), std::nullopt) << text;
    }
}

}  // namespace
