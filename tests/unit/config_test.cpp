// The user configuration file: loading, registering directories, saving, and the whole-number
// keys with the connection settings they give the remote layer.
#include "config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote_argv.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using velmora::config;
using list = std::vector<std::string>;

namespace {

// Gives each test a fresh temporary directory as HOME, so velmora::config loads and saves a
// velmora.env under that directory and not the one of whoever runs the tests. Most tests write the
// file or register directories, then compare the directory list, the backup path, the messages or
// the saved text. Loading also changes state outside the config object: the connection settings
// behind velmora::remote::run_settings(), which the last two tests read after a load. The
// IntegerSetting tests need no HOME, as they hand their own keys straight to
// parse_integer_setting.
class UserConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array; afterwards
        // it holds the new directory's name.
        char pattern[] = "/tmp/velmora-cfgtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Directories are registered by canonical path. Were /tmp itself a symlink, expected
        // values built from an unresolved root_ would not match.
        root_ = fs::canonical(pattern).string();
        // The value is copied before setenv runs, since the pointer from getenv may not survive a
        // change of the environment.
        if (const char* home = getenv("HOME")) {
            saved_home_ = home;
        }
        setenv("HOME", root_.c_str(), 1);
        file_ = root_ + "/.config/velmora/velmora.env";
    }
    void TearDown() override {
        // An empty optional means HOME was not set at all, which is different from HOME being an
        // empty string; each state is put back as it was.
        if (saved_home_) {
            setenv("HOME", saved_home_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        // Some tests set this for "$" references; left behind, it would change what later tests
        // expand.
        unsetenv("VT_CFG_ROOT");
        fs::remove_all(root_);
    }

    void write_file(const std::string& content) const {
        fs::create_directories(root_ + "/.config/velmora");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before load_config opens the file. Opening truncates, so a loop can call this once per
        // case.
        std::ofstream(file_) << content;
    }
    // A file that cannot be opened reads as an empty string, so a save that wrote nothing shows up
    // as a mismatch and not as an error here.
    std::string read_file() const {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // For a plain name the result is already canonical, because root_ is, and can be compared
    // directly with what the configuration registers.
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

// One velmora.env and what loading it must give; `backups` is the resulting path, not the text of
// the key.
struct load_case {
    const char* what;
    std::string content;
    list dirs;
    std::string backups;
};

TEST_F(UserConfig, LoadsDirectoriesAndBackupPath) {
    setenv("VT_CFG_ROOT", "/home/u", 1);
    // The backup path depends on there being a directory: without the key it becomes the first
    // directory plus /backups (/c1,/c2 gives /c1/backups), and with the key but no directory it
    // stays empty.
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
        // A successful load is not the same as a usable configuration: the file with only the
        // backup key loads, yet is_config_set() stays false as it names no directory.
        EXPECT_EQ(cfg.is_config_set(), !c.dirs.empty()) << c.what;
    }
}

TEST_F(UserConfig, MissingHomeMeansNoConfiguration) {
    unsetenv("HOME");
    config cfg;
    // Capturing only keeps the test output quiet; the text is dropped, so its wording is not fixed
    // here.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.load_config());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cfg.is_config_set());
}

TEST_F(UserConfig, SaveFromNothingWritesExactlyTwoLines) {
    const std::string c1 = make_dir("c1");
    const std::string c2 = make_dir("c2");
    config cfg;
    // The first directory added also settles the backup path; adding the second leaves that path
    // at c1/backups.
    ASSERT_TRUE(cfg.add_local_config_directory(c1));
    ASSERT_TRUE(cfg.add_local_config_directory(c2));
    // Nothing has made .config/velmora yet, so saving has to create the directories as well as the
    // file.
    cfg.save_config();
    EXPECT_EQ(read_file(), "local.backup.directory=\"" + c1 + "/backups\"\n" +
                               "local.config.directories=\"" + c1 + "," + c2 + "\"\n");
    // A second object proves that the saved text reads back to the same state, quotes included.
    config again;
    ASSERT_TRUE(again.load_config());
    EXPECT_EQ(again.get_local_config_directories(), (list{c1, c2}));
    EXPECT_EQ(again.get_local_backup_path(), c1 + "/backups");
}

TEST_F(UserConfig, SaveKeepsKeysAddedByHandAndWritesExpandedValues) {
    setenv("VT_CFG_ROOT", root_.c_str(), 1);
    const std::string c1 = make_dir("c1");
    const std::string c2 = make_dir("c2");
    // Three kinds of line meet here. The comment is lost on saving, the unknown key zz.mine keeps
    // its reference unexpanded but gains quotes, and the directory key is written back expanded,
    // with the backup default added beside it.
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
    // The failed save must leave what stood at the path in place.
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
    // The working directory belongs to the whole process. It is put back before the checks, and
    // before TearDown removes the directory it points into.
    const auto saved_cwd = fs::current_path();
    fs::current_path(root_);

    config cfg;
    testing::internal::CaptureStderr();
    // Four spellings, two directories: "c1/.", the symlink "link" and "c2/../c1/" all resolve to
    // c1, so only the first of them is added.
    EXPECT_TRUE(cfg.add_local_config_directory("c1/."));
    EXPECT_FALSE(cfg.add_local_config_directory("link"));
    EXPECT_FALSE(cfg.add_local_config_directory("c2/../c1/"));
    EXPECT_TRUE(cfg.add_local_config_directory("c2"));
    const std::string err = testing::internal::GetCapturedStderr();
    fs::current_path(saved_cwd);

    EXPECT_EQ(cfg.get_local_config_directories(), (list{c1, c2}));
    EXPECT_EQ(cfg.get_local_backup_path(), c1 + "/backups");
    // The warning shows the canonical path and not the spelling given, so both refusals print the
    // same text.
    const std::string twice = "Warning: The local config directory is already registered: " + c1 +
                              "\nNo changes made to the Velmora configuration.\n";
    EXPECT_EQ(err, twice + twice);
}

TEST_F(UserConfig, AddRefusesWhatCannotBeRegistered) {
    config cfg;
    testing::internal::CaptureStderr();
    // An empty path is refused silently, unlike the refusals below.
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
    // The backup path is derived from the first directory, so a refused one must not leave that
    // behind either.
    EXPECT_TRUE(cfg.get_local_config_directories().empty());
    EXPECT_EQ(cfg.get_local_backup_path(), "");
}

TEST_F(UserConfig, AddRefusesWhatWouldReadBackAsAnotherDirectory) {
    // Loading expands "$" references and trims blanks at either end of each directory.
    for (const std::string name : {"d$HOME", "x${HOME}y", "cost$", "blank ", "tab\t"}) {
        // These names are taken literally by the file system: "d$HOME" is a real directory with a
        // dollar sign in its name. It exists, so the refusal cannot come from the check for a
        // missing directory.
        const std::string dir = make_dir(name);
        config cfg;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cfg.add_local_config_directory(dir)) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the end of the message is fixed: the path as given, blanks included, then the line
        // end.
        EXPECT_TRUE(err.find(dir + "\n") != std::string::npos) << err;
        EXPECT_TRUE(cfg.get_local_config_directories().empty()) << name;
        EXPECT_EQ(cfg.get_local_backup_path(), "") << name;
    }
    config cfg;
    // A blank inside the name survives loading, since trimming touches the ends only.
    EXPECT_TRUE(cfg.add_local_config_directory(make_dir("in between")));
}

TEST_F(UserConfig, AFileCountsAsExisting) {
    const std::string file = root_ + "/plain";
    std::ofstream(file) << "x";
    config cfg;
    // Registration asks whether the path exists, not whether it is a directory.
    EXPECT_TRUE(cfg.add_local_config_directory(file));
    EXPECT_EQ(cfg.get_local_config_directories(), list{file});
}

TEST(IntegerSetting, AcceptsWholeNumbersInTheKeysRangeAndTheUnsetValueForBlanks) {
    // After the name come the smallest and largest values allowed, then the value that blank text
    // gives.
    const velmora::integer_key seconds = {"ssh.connect.timeout", 0, 999999, 10};
    const velmora::integer_key probes = {"servers.parallel", 1, 4096, 0};
    // Leading zeros do not mean octal: "000010" is 10 and "0016" is 16.
    const struct {
        const velmora::integer_key* key;
        std::string text;
        int value;
    } accepted[] = {
        {&seconds, "", 10},   {&seconds, "  ", 10},     {&seconds, "0", 0},
        {&seconds, " 7 ", 7}, {&seconds, "000010", 10}, {&seconds, "999999", 999999},
        {&probes, "1", 1},    {&probes, "0016", 16},    {&probes, "4096", 4096},
    };
    for (const auto& c : accepted) {
        std::string problem;
        EXPECT_EQ(velmora::parse_integer_setting(*c.key, c.text, problem), c.value)
            << c.key->name << "=" << c.text;
        EXPECT_EQ(problem, "") << c.key->name << "=" << c.text;
    }
}

TEST(IntegerSetting, RefusesAnythingElseNamingTheKeyTheRangeAndTheValue) {
    const velmora::integer_key seconds = {"ssh.alive.count", 0, 999999, 3};
    const velmora::integer_key probes = {"servers.parallel", 1, 4096, 0};
    // The limit on digits follows the key: "0016" passes for a maximum of 4096, "00016" does not.
    // The value of twenty digits would overflow a 64-bit integer, so it has to be refused and not
    // wrapped into range. Blanks are trimmed before the value is shown, hence "ten".
    const struct {
        const velmora::integer_key* key;
        std::string text;
        std::string shown;
    } refused[] = {
        {&seconds, "1000000", "1000000"},
        // No more digits than the largest value has, leading zeros too.
        {&seconds, "0000001", "0000001"},
        {&seconds, "-1", "-1"},
        {&seconds, "5s", "5s"},
        {&seconds, "1.5", "1.5"},
        {&seconds, " ten ", "ten"},
        {&seconds, "99999999999999999999", "99999999999999999999"},
        {&probes, "0", "0"},
        {&probes, "4097", "4097"},
        {&probes, "00016", "00016"},
    };
    for (const auto& c : refused) {
        std::string problem;
        EXPECT_EQ(velmora::parse_integer_setting(*c.key, c.text, problem), std::nullopt)
            << c.key->name << "=" << c.text;
        EXPECT_EQ(problem, "Invalid value for " + c.key->name +
                               " in the user configuration (a whole number from " +
                               std::to_string(c.key->min) + " to " + std::to_string(c.key->max) +
                               "): " + c.shown);
    }
}

TEST_F(UserConfig, LoadingHandsTheConnectionSettingsToTheRemoteLayer) {
    // Whoever runs the tests may have this variable set, and it decides `reuse`, so it is cleared
    // first.
    scoped_env reuse("VELMORA_SSH_REUSE");
    reuse.unset();
    write_file(
        "ssh.connect.timeout=3\nssh.alive.interval=1\nssh.alive.count=2\n"
        "ssh.persist.seconds=60\nlocal.config.directories=/c1\n");
    config cfg;
    ASSERT_TRUE(cfg.load_config());
    // Bound once and read again after the second load, so the checks below need run_settings() to
    // refer to one object that loading rewrites.
    const velmora::remote::settings& s = velmora::remote::run_settings();
    EXPECT_EQ(s.connect_timeout, 3);
    EXPECT_EQ(s.alive_interval, 1);
    EXPECT_EQ(s.alive_count, 2);
    EXPECT_EQ(s.persist_seconds, 60);
    EXPECT_TRUE(s.reuse);
    // A later load without the keys, or without any file, gives the defaults back.
    reuse.set("0");
    fs::remove(file_);
    config none;
    // The load fails for want of a file, yet it must still reset the settings; otherwise the 3, 1,
    // 2 and 60 from above would remain.
    EXPECT_FALSE(none.load_config());
    const velmora::remote::settings defaults;
    EXPECT_EQ(s.connect_timeout, defaults.connect_timeout);
    EXPECT_EQ(s.alive_interval, defaults.alive_interval);
    EXPECT_EQ(s.alive_count, defaults.alive_count);
    EXPECT_EQ(s.persist_seconds, defaults.persist_seconds);
    // Not compared with the defaults, because this one follows the environment variable, now "0".
    EXPECT_FALSE(s.reuse);
}

TEST_F(UserConfig, AnInvalidConnectionSettingIsHandedOnAsTheProblemNotThrown) {
    // `min` is the lower bound the message must name: 1 for the timeout, interval and count, 0 for
    // ssh.persist.seconds.
    const struct {
        const char* line;
        int min;
    } cases[] = {
        {"ssh.connect.timeout=soon", 1}, {"ssh.connect.timeout=0", 1},
        {"ssh.alive.interval=-1", 1},    {"ssh.alive.interval=0", 1},
        {"ssh.alive.count=1000000", 1},  {"ssh.alive.count=0", 1},
        {"ssh.persist.seconds=1e3", 0},
    };
    for (const auto& c : cases) {
        write_file(std::string(c.line) + "\nlocal.config.directories=/c1\n");
        // Splits the line at "=": "ssh.connect.timeout=soon" gives the key ssh.connect.timeout and
        // the value soon.
        const std::string key(c.line, std::string(c.line).find('='));
        const std::string value = std::string(c.line).substr(key.size() + 1);
        config cfg;
        // A bad connection setting does not fail the load, and the directories still arrive; the
        // error waits in the remote settings.
        EXPECT_TRUE(cfg.load_config()) << c.line;
        EXPECT_EQ(cfg.get_local_config_directories(), list{"/c1"}) << c.line;
        EXPECT_EQ(velmora::remote::run_settings().problem,
                  "Invalid value for " + key + " in the user configuration (a whole number from " +
                      std::to_string(c.min) + " to 999999): " + value);
    }
    // Valid settings clear it again.
    write_file("ssh.connect.timeout=1\nssh.persist.seconds=0\n");
    config cfg;
    // The result is not checked, as this file names no directory and only the settings matter
    // here.
    cfg.load_config();
    EXPECT_EQ(velmora::remote::run_settings().problem, "");
    EXPECT_EQ(velmora::remote::run_settings().connect_timeout, 1);
}

}  // namespace
