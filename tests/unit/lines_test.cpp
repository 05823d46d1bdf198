// Whole lines out of pieces: a line split across pieces comes out once, whole.
#include "lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using lines = std::vector<std::string>;

TEST(TakeLinesTest, LinesSplitAnywhereComeOutWholeAndTheRestWaits) {
    struct Case {
        std::vector<std::string> pieces;
        lines expected;
        std::string left;
    };
    // In the second case nothing comes out until the third piece brings the newline and completes
    // "one"; "t" and "wo" then wait as "two". Only a newline ends a line, so a carriage return
    // stays in it.
    const Case cases[] = {
        {{"one\ntwo\n"}, {"one", "two"}, ""},
        {{"o", "ne", "\nt", "wo"}, {"one"}, "two"},
        {{"\n\n"}, {"", ""}, ""},
        {{"a\r\n", "b"}, {"a\r"}, "b"},
        {{"", "x", ""}, {}, "x"},
        {{"no end"}, {}, "no end"},
    };
    for (const Case& c : cases) {
        // Carries the unfinished line from one call to the next, so each case needs its own.
        std::string partial;
        lines got;
        for (const std::string& piece : c.pieces) {
            const lines some = take_lines(partial, piece);
            got.insert(got.end(), some.begin(), some.end());
        }
        EXPECT_EQ(got, c.expected) << c.pieces.size();
        EXPECT_EQ(partial, c.left);
    }
}

}  // namespace
}  // namespace velmora
