// The user configuration file: loading, registering directories and saving.
#include "config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velmora::config;
using list = std::vector<std::string>;

namespace {

class UserConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velmora-cfgtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern).string();
        if (const char* home = getenv("HOME")) {
            saved_home_ = home;
        }
        setenv("HOME", root_.c_str(), 1);
        file_ = root_ + "/.config/velmora/velmora.env";
    }
    void TearDown() override {
        if (saved_home_) {
            setenv("HOME", saved_home_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        unsetenv("VT_CFG_ROOT");
        fs::remove_all(root_);
    }

    void write_file(const std::string& content) const {
        fs::create_directories(root_ + "/.config/velmora");
        std::ofstream(file_) << content;
    }
    std::string read_file() const {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string make_dir(const std::string& name) const {
        fs::create_directories(root_ + "/" + name);
        return root_ + "/" + name;
    }

    std::string root_;
    std::string file_;
    std::optional<std::string> saved_home_;
};

TEST_F(UserConfig, MissingFileLeavesItUnset) {
    config cfg;
    EXPECT_FALSE(cfg.load_config());
    EXPECT_FALSE(cfg.is_config_set());
}

struct load_case {
    const char* what;
    std::string content;
    list dirs;
    std::string backups;
};

TEST_F(UserConfig, LoadsDirectoriesAndBackupPath) {
    setenv("VT_CFG_ROOT", "/home/u", 1);
    const load_case cases[] = {
        {"both keys",
         "local.backup.directory=\"/b\"\nlocal.config.directories=\"/c1,/c2\"\n",
         {"/c1", "/c2"},
         "/b"},
        {"backup defaults to the first directory",
         "local.config.directories=/c1,/c2\n",
         {"/c1", "/c2"},
         "/c1/backups"},
        {"references are expanded",
         "local.config.directories=$VT_CFG_ROOT/cfg\nlocal.backup.directory=${VT_CFG_ROOT}/b\n",
         {"/home/u/cfg"},
         "/home/u/b"},
        {"only the backup key", "local.backup.directory=/b\n", {}, ""},
        {"blank and empty elements vanish",
         "local.config.directories= /c1 ,, ,/c2\n",
         {"/c1", "/c2"},
         "/c1/backups"},
        {"windows line ends and other keys",
         "# mine\r\nother=1\r\nlocal.config.directories=/c1\r\n",
         {"/c1"},
         "/c1/backups"},
    };
    for (const auto& c : cases) {
        write_file(c.content);
        config cfg;
        EXPECT_TRUE(cfg.load_config()) << c.what;
        EXPECT_EQ(cfg.get_local_config_directories(), c.dirs) << c.what;
        EXPECT_EQ(cfg.get_local_backup_path(), c.backups) << c.what;
        EXPECT_EQ(cfg.is_config_set(), !c.dirs.empty()) << c.what;
    }
}

TEST_F(UserConfig, MissingHomeMeansNoConfiguration) {
    unsetenv("HOME");
    config cfg;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.load_config());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cfg.is_config_set());
}

TEST_F(UserConfig, SaveFromNothingWritesExactlyTwoLines) {
    const std::string c1 = make_dir("c1");
    const std::string c2 = make_dir("c2");
    config cfg;
    ASSERT_TRUE(cfg.add_local_config_directory(c1));
    ASSERT_TRUE(cfg.add_local_config_directory(c2));
    cfg.save_config();
    EXPECT_EQ(read_file(), "local.backup.directory=\"" + c1 + "/backups\"\n" +
                               "local.config.directories=\"" + c1 + "," + c2 + "\"\n");
    config again;
    ASSERT_TRUE(again.load_config());
    EXPECT_EQ(again.get_local_config_directories(), (list{c1, c2}));
    EXPECT_EQ(again.get_local_backup_path(), c1 + "/backups");
}

TEST_F(UserConfig, SaveKeepsKeysAddedByHandAndWritesExpandedValues) {
    setenv("VT_CFG_ROOT", root_.c_str(), 1);
    const std::string c1 = make_dir("c1");
    const std::string c2 = make_dir("c2");
    write_file("# my notes\nzz.mine=$VT_CFG_ROOT/keep\nlocal.config.directories=$VT_CFG_ROOT/c1\n");
    config cfg;
    ASSERT_TRUE(cfg.load_config());
    ASSERT_TRUE(cfg.add_local_config_directory(c2));
    cfg.save_config();
    EXPECT_EQ(read_file(), "local.backup.directory=\"" + c1 + "/backups\"\n" +
                               "local.config.directories=\"" + c1 + "," + c2 + "\"\n" +
                               "zz.mine=\"$VT_CFG_ROOT/keep\"\n");
}

TEST_F(UserConfig, SaveRefusesAFileItCannotReadOrWrite) {
    const std::string c1 = make_dir("c1");
    fs::create_directories(file_);  // the configuration "file" is a directory
    config cfg;
    ASSERT_TRUE(cfg.add_local_config_directory(c1));
    EXPECT_THROW(cfg.save_config(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(UserConfig, SaveWithoutDirectoriesWarnsAndWritesNothing) {
    config cfg;
    testing::internal::CaptureStderr();
    cfg.save_config();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Unable to save configuration file, as Velmora has not been initialised.\n"
              "Please run 'velmora init <path>' to initialise Velmora.\n");
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(UserConfig, AddRegistersCanonicalPathsOnce) {
    const std::string c1 = make_dir("c1");
    const std::string c2 = make_dir("c2");
    fs::create_symlink(c1, root_ + "/link");
    const auto saved_cwd = fs::current_path();
    fs::current_path(root_);

    config cfg;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cfg.add_local_config_directory("c1/."));
    EXPECT_FALSE(cfg.add_local_config_directory("link"));
    EXPECT_FALSE(cfg.add_local_config_directory("c2/../c1/"));
    EXPECT_TRUE(cfg.add_local_config_directory("c2"));
    const std::string err = testing::internal::GetCapturedStderr();
    fs::current_path(saved_cwd);

    EXPECT_EQ(cfg.get_local_config_directories(), (list{c1, c2}));
    EXPECT_EQ(cfg.get_local_backup_path(), c1 + "/backups");
    const std::string twice = "Warning: The local config directory is already registered: " + c1 +
                              "\nNo changes made to the Velmora configuration.\n";
    EXPECT_EQ(err, twice + twice);
}

TEST_F(UserConfig, AddRefusesWhatCannotBeRegistered) {
    config cfg;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.add_local_config_directory(""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.add_local_config_directory(root_ + "/missing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: The local config directory does not exist: " + root_ + "/missing\n");

    // A comma would split the directory in two when the list is read back.
    const std::string comma = make_dir("a,b");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.add_local_config_directory(comma));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: The local config directory cannot hold a comma, a double quote or a "
              "control character: " +
                  comma + "\n");
    EXPECT_TRUE(cfg.get_local_config_directories().empty());
    EXPECT_EQ(cfg.get_local_backup_path(), "");
}

TEST_F(UserConfig, AddRefusesWhatWouldReadBackAsAnotherDirectory) {
    // Loading expands "$" references and trims blanks at either end of each directory.
    for (const std::string name : {"d$HOME", "x${HOME}y", "cost$", "blank ", "tab\t"}) {
        const std::string dir = make_dir(name);
        config cfg;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cfg.add_local_config_directory(dir)) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.find(dir + "\n") != std::string::npos) << err;
        EXPECT_TRUE(cfg.get_local_config_directories().empty()) << name;
        EXPECT_EQ(cfg.get_local_backup_path(), "") << name;
    }
    config cfg;
    EXPECT_TRUE(cfg.add_local_config_directory(make_dir("in between")));
}

TEST_F(UserConfig, AFileCountsAsExisting) {
    const std::string file = root_ + "/plain";
    std::ofstream(file) << "x";
    config cfg;
    EXPECT_TRUE(cfg.add_local_config_directory(file));
    EXPECT_EQ(cfg.get_local_config_directories(), list{file});
}

}  // namespace
