// Where the user configuration file is looked for, from HOME.
#include "user_config_file.h"

#include <gtest/gtest.h>

#include "scoped_env.h"

using namespace velmora;

namespace {

TEST(LocalFile, UserConfigurationFileIsUnderHome) {
    const scoped_env home("HOME");
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u", "/home/u/.config/velmora/velmora.env"},
        {"/home/u/", "/home/u/.config/velmora/velmora.env"},
    };
    for (const auto& [value, expected] : cases) {
        home.set(value);
        EXPECT_EQ(localfile::velmora_env(), expected) << value;
    }
    testing::internal::CaptureStderr();
    home.unset();
    EXPECT_EQ(localfile::velmora_env(), "");
    home.set("");
    EXPECT_EQ(localfile::velmora_env(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    // The warning is printed once per run at most, however often the path is asked for.
    EXPECT_TRUE(err.empty() || err == "Warning: Couldn't determine user directory\n") << err;
}

}  // namespace
