// The private cache files and the stamps they are checked by, each on a fresh directory.
#include "private_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "file_stamps.h"
#include "scoped_env.h"

namespace fs = std::filesystem;
using velmora::cache_directory;
using velmora::file_stamp;
using velmora::private_directory_ready;
using velmora::read_private_file;
using velmora::write_private_file;

namespace {

// Each test works below its own new root_, which is removed with its contents afterwards. mkdtemp
// writes the final name over the X's in the string it is given, so the pattern must be a
// modifiable buffer and is copied to root_ only after the call.
class PrivateCache : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-cache.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // lstat looks at a link itself and not at its target. The mask drops the file type but keeps
    // the set-id and sticky bits, so comparing with 0700 also shows that none of those is set.
    static mode_t mode_of(const fs::path& path) {
        struct stat st = {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path) << content;
    }
    // The pause outlasts the coarse clock tick that Linux file systems commonly use for file
    // times, so changes before and after it get different times.
    static void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    fs::path root_;
};

TEST_F(PrivateCache, DirectoryFromXdgCacheHomeOrHome) {
    struct row {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // An unset, empty or relative XDG_CACHE_HOME falls back to HOME. When HOME is unset or
    // relative too, the result is an empty path and not one under the current directory.
    const row rows[] = {
        {"/x/cache", "/h", "/x/cache/app"},
        {nullptr, "/h", "/h/.cache/app"},
        {"", "/h", "/h/.cache/app"},
        {"relative", "/h", "/h/.cache/app"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const row& r : rows) {
        const scoped_env xdg("XDG_CACHE_HOME");
        const scoped_env home("HOME");
        r.xdg != nullptr ? xdg.set(r.xdg) : xdg.unset();
        r.home != nullptr ? home.set(r.home) : home.unset();
        EXPECT_EQ(cache_directory("app"), r.expected) << (r.xdg ? r.xdg : "(unset)");
    }
}

// The write makes the whole chain of directories, and the topmost new one, "a", is as private as
// the last.
TEST_F(PrivateCache, WritesPrivatelyAndReadsBack) {
    const fs::path dir = root_ / "a" / "b" / "app";
    ASSERT_TRUE(write_private_file(dir, "f", "one\ntwo"));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(root_ / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "f"), 0600u);
    EXPECT_EQ(read_private_file(dir, "f"), "one\ntwo");
    // A limit reads the start alone, and a file within it whole.
    EXPECT_EQ(read_private_file(dir, "f", 4), "one\n");
    EXPECT_EQ(read_private_file(dir, "f", 100), "one\ntwo");
    // Writing again replaces the old text. An empty file reads as an empty string, which is
    // distinct from the nullopt of a file that is refused or missing.
    ASSERT_TRUE(write_private_file(dir, "f", ""));
    EXPECT_EQ(read_private_file(dir, "f"), "");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The same file is refused and believed again as only the modes change, which ties each refusal to
// the permission just set.
TEST_F(PrivateCache, BelievesOnlyTheUsersOwnUnsharedRegularFile) {
    const fs::path dir = root_ / "app";
    ASSERT_TRUE(write_private_file(dir, "f", "kept"));
    write(root_ / "elsewhere", "planted");
    fs::create_symlink(root_ / "elsewhere", dir / "link");
    EXPECT_EQ(read_private_file(dir, "link"), std::nullopt);
    fs::create_directory(dir / "sub");
    EXPECT_EQ(read_private_file(dir, "sub"), std::nullopt);
    EXPECT_EQ(read_private_file(dir, "missing"), std::nullopt);
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0620), 0);
    EXPECT_EQ(read_private_file(dir, "f"), std::nullopt);
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0600), 0);
    // The file is back at 0600, but group write on its directory would let others replace it, so
    // reading and writing are both refused.
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    EXPECT_EQ(read_private_file(dir, "f"), std::nullopt);
    EXPECT_FALSE(write_private_file(dir, "f", "new"));
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    // Reading "kept" shows that the refused write left the old content alone.
    EXPECT_EQ(read_private_file(dir, "f"), "kept");
    // A directory that is a link is not the user's own directory.
    fs::create_directory_symlink(dir, root_ / "linked");
    EXPECT_EQ(read_private_file(root_ / "linked", "f"), std::nullopt);
    EXPECT_FALSE(private_directory_ready(root_ / "linked"));
}

// No directory can be made below a regular file, so both calls report failure. The empty path is
// what cache_directory gives when it finds no home, and it is refused as well.
TEST_F(PrivateCache, NoDirectoryUnderAFile) {
    write(root_ / "file", "");
    EXPECT_FALSE(private_directory_ready(root_ / "file" / "app"));
    EXPECT_FALSE(write_private_file(root_ / "file" / "app", "f", "x"));
    EXPECT_FALSE(private_directory_ready(""));
}

TEST_F(PrivateCache, StampsChangeWithEveryEdit) {
    const fs::path file = root_ / "service.env";
    write(file, "TEMPLATE=web\n");
    const std::string before = file_stamp(file);
    // The same size, written again a tick of the file system's clock later: only the times
    // tell. (Within one tick they may not: the cache keeps no scan of a file that new.)
    next_tick();
    write(file, "TEMPLATE=app\n");
    EXPECT_NE(file_stamp(file), before);
    // Adding an entry alters the directory's own times, so its stamp reveals a new child without
    // any file in it being read.
    const std::string dir_before = file_stamp(root_);
    next_tick();
    fs::create_directory(root_ / "svc");
    EXPECT_NE(file_stamp(root_), dir_before);
    EXPECT_TRUE(velmora::stamp_names_directory(file_stamp(root_)));
    EXPECT_FALSE(velmora::stamp_names_directory(file_stamp(file)));
    EXPECT_EQ(file_stamp(root_ / "missing"), "-");
    EXPECT_EQ(file_stamp(""), "-");
    // The "-" of a missing file has change time 0, earlier than that of a file just written. Times
    // are in nanoseconds, so the bound below is 60 seconds before now.
    EXPECT_EQ(velmora::stamp_change_time("-"), 0);
    EXPECT_GT(velmora::stamp_change_time(file_stamp(file)),
              velmora::wall_clock_ns() - 60'000'000'000);
}

}  // namespace
