#include "hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using velmora::hash_demo_raw;
using velmora::hash_directory_recursive;
using velmora::hash_file;

namespace {

constexpr std::uint64_t kEmptyHash = 17241709254077376921ULL;

// The tree hash of files whose hashes the walk meets in this order.
std::uint64_t expected_tree(const std::vector<std::uint64_t>& file_hashes) {
    std::string fed;
    for (std::uint64_t h : file_hashes) {
        for (int i = 0; i < 8; ++i) {
            fed += static_cast<char>(h >> (8 * i));
        }
    }
    return XXH64(fed.data(), fed.size(), 0);
}

std::uint64_t one_shot(const std::string& bytes) {
    return XXH64(bytes.data(), bytes.size(), 0);
}

// A fresh directory for one test, removed afterwards.
class Hash : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-hash.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        if (root_.empty()) {
            return;
        }
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (!entry.is_symlink() && entry.is_directory()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        fs::remove_all(root_);
    }

    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string dir(const std::string& name) {
        fs::create_directories(root_ / name);
        return (root_ / name).string();
    }

    fs::path root_;
};

std::string pseudo_random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<char>(x);
    }
    return bytes;
}

TEST_F(Hash, FileVectors) {
    EXPECT_EQ(hash_file(write("empty", "")), kEmptyHash);
    EXPECT_EQ(hash_file(write("abc", "abc")), 0x44BC2CF5AD770999ULL);
}

TEST_F(Hash, FilesOfEverySizeAroundTheReadBufferMatchTheOneShotHash) {
    const std::size_t block = 64 * 1024;
    for (std::size_t size : {std::size_t{1}, std::size_t{4097}, block - 1, block, block + 1,
                             3 * block + 12345, 17 * block}) {
        const std::string content = pseudo_random_bytes(size);
        EXPECT_EQ(hash_file(write("f" + std::to_string(size), content)), one_shot(content))
            << size << " bytes";
    }
}

TEST_F(Hash, MissingFileIsReportedAndHashesToZero) {
    const std::string path = (root_ / "nothing").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_file(path), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open file: " + path + "\n");
}

TEST_F(Hash, TreeVectors) {
    EXPECT_EQ(hash_directory_recursive(dir("empty")), kEmptyHash);
    write("one/empty-file", "");
    EXPECT_EQ(hash_directory_recursive((root_ / "one").string()), 10409512625188310609ULL);
    fs::rename(root_ / "one/empty-file", root_ / "one/renamed");
    EXPECT_EQ(hash_directory_recursive((root_ / "one").string()), 10409512625188310609ULL);
}

TEST_F(Hash, TreeFeedsFileHashesInWalkOrderAndNoNames) {
    write("t/a", "alpha");
    write("t/sub/b", "beta");
    write("t/sub/deeper/c", pseudo_random_bytes(100000));
    dir("t/empty-dir");
    const fs::path tree = root_ / "t";
    std::vector<std::uint64_t> in_walk_order;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_regular_file()) {
            in_walk_order.push_back(hash_file(entry.path().string()));
        }
    }
    ASSERT_EQ(in_walk_order.size(), 3u);
    const std::uint64_t before = hash_directory_recursive(tree.string());
    EXPECT_EQ(before, expected_tree(in_walk_order));

    // Times are not fed; content is.
    fs::last_write_time(tree / "a", fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(hash_directory_recursive(tree.string()), before);
    write("t/sub/b", "betA");
    EXPECT_NE(hash_directory_recursive(tree.string()), before);
}

TEST_F(Hash, SymlinksToFilesCountAndSymlinksToDirectoriesAreNotEntered) {
    const std::uint64_t abc = 0x44BC2CF5AD770999ULL;
    write("files/f", "abc");
    fs::create_symlink("f", root_ / "files/link");
    EXPECT_EQ(hash_directory_recursive((root_ / "files").string()), expected_tree({abc, abc}));

    write("dirs/d/f", "abc");
    fs::create_directory_symlink("d", root_ / "dirs/link");
    EXPECT_EQ(hash_directory_recursive((root_ / "dirs").string()), expected_tree({abc}));

    write("dangling/f", "abc");
    fs::create_symlink("nowhere", root_ / "dangling/link");
    EXPECT_EQ(hash_directory_recursive((root_ / "dangling").string()), expected_tree({abc}));

    // A link that loops names nothing either: it feeds nothing and the walk goes on.
    write("looping/f", "abc");
    fs::create_symlink("self", root_ / "looping/self");
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_directory_recursive((root_ / "looping").string()), expected_tree({abc}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Hash, DemoPrintsTheTreeHash) {
    write("t/empty-file", "");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_demo_raw((root_ / "t").string()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "10409512625188310609\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Hash, DemoPrintsZeroAndFailsWhenNothingIsThere) {
    for (const std::string& path : {std::string(), (root_ / "missing").string()}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(hash_demo_raw(path), 1) << "[" << path << "]";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(Hash, DemoOnAFileReportsTheWalkFailure) {
    const std::string file = write("plain", "abc");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_demo_raw(file), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Filesystem error: ", 0), 0u) << err;
    EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
}

// Root reads every file and lists every directory, so these need an ordinary user.
class HashUnreadable : public Hash {
  protected:
    void SetUp() override {
        if (geteuid() == 0) {
            GTEST_SKIP() << "root can read files without read permission";
        }
        Hash::SetUp();
    }
};

TEST_F(HashUnreadable, FileFeedsZeroAndTheWalkGoesOn) {
    const std::string locked = write("t/locked", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_demo_raw((root_ / "t").string()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(expected_tree({0})) + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open file: " + locked + "\n");
}

TEST_F(HashUnreadable, UnlistableSubdirectoryFailsTheWalk) {
    write("t/closed/f", "x");
    ASSERT_EQ(chmod((root_ / "t/closed").c_str(), 0), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_demo_raw((root_ / "t").string()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Filesystem error: ", 0), 0u);
}

}  // namespace
