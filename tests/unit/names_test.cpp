// The name rule: which names pass, and what is printed for those that do not.
#include "names.h"

#include <gtest/gtest.h>

#include <filesystem>

using velmora::check_plain_name;
using velmora::is_plain_name;

namespace {

// Shows where the rule draws its edges. "." and ".." are refused but "..." and ".hidden" pass, so
// a leading dot is no fault in itself. Bytes above 0x7F pass, as in the UTF-8 "caf\xC3\xA9", while
// 0x7F and the control bytes below 0x20 do not. The last row gives its length, 3, because a bare
// literal would stop at the NUL and be tested as the plain name "a".
TEST(Names, AcceptsOnlyPlainNames) {
    const std::pair<std::string, bool> cases[] = {
        {"web1", true},   {"my service", true}, {"a.b-c_d", true},
        {"...", true},    {".hidden", true},    {"caf\xC3\xA9", true},
        {"a-_-b", true},  {"", false},          {".", false},
        {"..", false},    {"a/b", false},       {"/", false},
        {"../x", false},  {"x\n", false},       {"\t", false},
        {"a\x1F", false}, {"a\x7F", false},     {std::string("a\0b", 3), false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(is_plain_name(name), expected) << "name [" << name << "]";
    }
}

// An operand list passes when every name is empty or plain; the first bad one is reported
// with its kind, once, and nothing after it is looked at.
TEST(Names, CheckReportsTheFirstBadNameWithItsKind) {
    struct check_case {
        std::vector<velmora::named> names;
        bool passes;
        std::string printed;
    };
    // An empty service passes here although is_plain_name("") is false, so the list check makes
    // its own exception for an operand that is left empty.
    const check_case cases[] = {
        {{}, true, ""},
        {{{"server", "web1"}, {"service", ""}}, true, ""},
        {{{"server", "web1"}, {"service", "../x"}}, false, "Error: Invalid service name: ../x\n"},
        {{{"backup file", "a/b"}, {"server", ".."}},
         false,
         "Error: Invalid backup file name: a/b\n"},
        {{{"template", "."}}, false, "Error: Invalid template name: .\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_plain_name(c.names), c.passes) << c.printed;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        // The second call passes true and must give the same result with nothing printed. The
        // first capture has to be read before this one starts, since the test library allows one
        // stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_plain_name(c.names, true), c.passes) << c.printed;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "quiet: " << c.printed;
    }
}

// The plain entry passes although its path holds slashes, so the last component alone is judged.
// One capture spans both calls, which also shows that the accepted entry prints nothing.
TEST(Names, ScannedEntryWithABadNameIsSkippedWithAWarning) {
    const std::filesystem::directory_entry plain("/cfg/servers/web1");
    const std::filesystem::directory_entry bad("/cfg/servers/line\nbreak");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(check_plain_name(plain, "server"));
    EXPECT_FALSE(check_plain_name(bad, "server"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Skipping server with invalid name: /cfg/servers/line\nbreak\n");
}

}  // namespace
