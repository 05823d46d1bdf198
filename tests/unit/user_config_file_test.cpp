// Where the user configuration file is looked for, from HOME.
#include "user_config_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scoped_env.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

TEST(LocalFile, UserConfigurationFileIsUnderHome) {
    const scoped_env home("HOME");
    const scoped_env xdg("XDG_CONFIG_HOME");
    xdg.unset();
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

// XDG_CONFIG_HOME moves the file when it is absolute; a file that already exists in the old
// place is still read until one exists in the new place.
TEST(LocalFile, UserConfigurationFileFollowsXdgConfigHome) {
    const fs::path top = fs::temp_directory_path() / ("velmora-xdg-" + std::to_string(getpid()));
    fs::remove_all(top);
    const scoped_env home("HOME");
    const scoped_env xdg("XDG_CONFIG_HOME");
    const std::string home_dir = (top / "home").string();
    home.set(home_dir.c_str());
    const std::string old_file = (top / "home/.config/velmora/velmora.env").string();
    const std::string new_file = (top / "xdg/velmora/velmora.env").string();

    xdg.set("relative/dir");
    EXPECT_EQ(localfile::velmora_env(), old_file);
    const std::string xdg_dir = (top / "xdg").string();
    xdg.set(xdg_dir.c_str());
    EXPECT_EQ(localfile::velmora_env(), new_file) << "neither file exists";

    fs::create_directories(fs::path(old_file).parent_path());
    std::ofstream(old_file) << "local.config.directories=\"/x\"\n";
    EXPECT_EQ(localfile::velmora_env(), old_file) << "only the old file exists";

    fs::create_directories(fs::path(new_file).parent_path());
    std::ofstream(new_file) << "local.config.directories=\"/y\"\n";
    EXPECT_EQ(localfile::velmora_env(), new_file) << "both exist";
    fs::remove_all(top);
}

}  // namespace
