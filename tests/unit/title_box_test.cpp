// The title box, compared as the whole text it prints.
#include "title_box.h"

#include <gtest/gtest.h>

namespace {

TEST(TitleBox, PrintsABoxedTitle) {
    testing::internal::CaptureStdout();
    velmora::maketitle("Install it");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------\n| Install it |\n--------------\n");
    testing::internal::CaptureStdout();
    velmora::maketitle("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "----\n|  |\n----\n");
}

}  // namespace
