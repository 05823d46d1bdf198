/*
 * Checks base64_encode against fixed pairs, then against one long generated input.
 */
#include "base64.h"

#include <gtest/gtest.h>

using velmora::base64_encode;

namespace {

TEST(Base64Encode, KnownVectors) {
    // The pairs cover all three padding lengths. The NUL input is built with its length, as it
    // would otherwise be empty.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"echo hi | bash", "ZWNobyBoaSB8IGJhc2g="},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF\xBE", "++++"},
        {"\xFF", "/w=="},
        {"\n", "Cg=="},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(base64_encode(input), expected) << "input [" << input << "]";
    }
}

TEST(Base64Encode, LongInputHasNoLineBreaks) {
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        // 37 is odd, so the product modulo 256 runs through every byte value.
        input += static_cast<char>(i * 37 % 256);
    }
    const std::string encoded = base64_encode(input);
    // 1000 bytes make 334 groups of up to three, each written as four characters: 1336.
    EXPECT_EQ(encoded.size(), 1336u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(encoded.substr(0, 8), "ACVKb5S5");
    EXPECT_EQ(encoded.substr(1328), "9Bk+Yw==");  // 1000 = 3 * 333 + 1: one byte, two pads
}

}  // namespace
