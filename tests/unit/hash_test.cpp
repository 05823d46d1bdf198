/*
 * Checks file and tree hashes against references made independently: fixed values, a single XXH64
 * call over the same bytes, a one-thread walk kept here and the xxh64sum tool. A fixture gives
 * each test its own temporary directory, which the test fills with files, links and closed
 * permissions before hashing. The later tests build larger trees and compare the hash together
 * with the text on standard error, while the processors, the readers and the ring size vary, so
 * the outcome may depend on the tree alone. gtest holds one capture per stream at a time, so each
 * capture has to be collected before the next begins.
 */
#include "hash.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using velmora::hash_demo_raw;
using velmora::hash_directory_recursive;
using velmora::hash_file;

namespace {

// XXH64 with seed 0 over no bytes. An empty file gives it, and so does a tree without files,
// because nothing is fed to the tree hash.
constexpr std::uint64_t kEmptyHash = 17241709254077376921ULL;

// The tree hash of files whose hashes the walk meets in this order.
std::uint64_t expected_tree(const std::vector<std::uint64_t>& file_hashes) {
    std::string fed;
    for (std::uint64_t h : file_hashes) {
        // Low byte first, whatever the machine's own byte order: 0x0102 is fed as 02 01 and then
        // six zero bytes.
        for (int i = 0; i < 8; ++i) {
            fed += static_cast<char>(h >> (8 * i));
        }
    }
    return XXH64(fed.data(), fed.size(), 0);
}

// Takes the whole content in one call with seed 0, so no block boundary can influence the
// reference value.
std::uint64_t one_shot(const std::string& bytes) {
    return XXH64(bytes.data(), bytes.size(), 0);
}

// A fresh directory for one test, removed afterwards.
class Hash : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-hash.XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the pattern has to be writable and
        // root_ is set only once the name is final. On failure the assertion returns here and
        // root_ stays empty.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        // gtest runs TearDown even after SetUp failed or skipped. root_ is then empty and there is
        // nothing to give back or remove.
        if (root_.empty()) {
            return;
        }
        // Tests take permissions away, and a directory that cannot be listed could not be emptied.
        // The root comes first because the walk below starts by opening it.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            // The walk opens a subdirectory only when it advances, so permissions given back here
            // are in place before it descends. Links are ruled out first: changing permissions
            // through one would touch its target, and asking whether a looping link is a directory
            // would throw.
            if (!entry.is_symlink() && entry.is_directory()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        fs::remove_all(root_);
    }

    // Creates missing parent directories and replaces earlier content. The temporary stream closes
    // at the end of its statement, so the bytes are in the file before the path is returned.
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
    // A xorshift generator with a fixed start: a size always gives the same bytes, and a shorter
    // result is a prefix of a longer one. The start must not be zero, since shifts and xors of
    // zero stay zero.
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
    // 65535, 65536 and 65537 bytes lie on both sides of one block. 3 * 65536 + 12345 = 208953 ends
    // in a partial block, while 17 * 65536 = 1114112 ends exactly on a boundary after many full
    // ones.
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
    // Zero is the value for a file that cannot be opened, so the message is what tells a caller
    // about the failure.
    EXPECT_EQ(hash_file(path), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open file: " + path + "\n");
}

TEST_F(Hash, TreeVectors) {
    EXPECT_EQ(hash_directory_recursive(dir("empty")), kEmptyHash);
    write("one/empty-file", "");
    // The one empty file feeds the eight bytes of kEmptyHash, so this tree differs from the empty
    // tree although neither holds any content. Renaming the only file cannot change the walk
    // order, so the second value shows that the name is not fed.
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
    // The order in which a directory lists its entries is unspecified, so it is recorded from the
    // same kind of iterator instead of being assumed to be a, b, c. This relies on repeated walks
    // of an unchanged tree keeping their order.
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
    // Same path and same length, so only the hash of the content can make the difference.
    write("t/sub/b", "betA");
    EXPECT_NE(hash_directory_recursive(tree.string()), before);
}

TEST_F(Hash, SymlinksToFilesCountAndSymlinksToDirectoriesAreNotEntered) {
    const std::uint64_t abc = 0x44BC2CF5AD770999ULL;
    write("files/f", "abc");
    // A relative target is resolved from the link's own directory, so this names files/f. Both
    // entries hash to the same value, which makes the expectation independent of the walk order.
    fs::create_symlink("f", root_ / "files/link");
    EXPECT_EQ(hash_directory_recursive((root_ / "files").string()), expected_tree({abc, abc}));

    write("dirs/d/f", "abc");
    fs::create_directory_symlink("d", root_ / "dirs/link");
    // Entering dirs/link would meet f a second time and feed its hash twice.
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
    // The value TreeVectors expects for a tree with one empty file, here in decimal with a
    // newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "10409512625188310609\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Hash, DemoPrintsZeroAndFailsWhenNothingIsThere) {
    // An empty path and a missing one behave alike: "0" is still printed and standard error stays
    // silent, so the exit status is what marks the failure.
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
    // Finding the prefix at position 0 is a starts-with test. The rest of the message is worded by
    // the standard library, so only the system's error text is looked for in it.
    EXPECT_EQ(err.rfind("Filesystem error: ", 0), 0u) << err;
    EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
}

// Root reads every file and lists every directory, so these need an ordinary user.
class HashUnreadable : public Hash {
  protected:
    void SetUp() override {
        // The check comes before Hash::SetUp because GTEST_SKIP returns at once: no directory has
        // been made, and TearDown sees an empty root_.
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
    // The unreadable file is still counted: its hash of 0 feeds eight zero bytes, so the result
    // differs from that of an empty tree, and the command succeeds.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(expected_tree({0})) + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open file: " + locked + "\n");
}

TEST_F(HashUnreadable, UnlistableSubdirectoryFailsTheWalk) {
    write("t/closed/f", "x");
    // A file that cannot be read costs only its own hash, but a directory that cannot be listed
    // leaves unknown files out, so the whole walk fails and no partial hash is printed.
    ASSERT_EQ(chmod((root_ / "t/closed").c_str(), 0), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(hash_demo_raw((root_ / "t").string()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Filesystem error: ", 0), 0u);
}

// --- Trees hashed side by side ------------------------------------------------------------

void append_le64(std::string& fed, std::uint64_t value) {
    // Has to keep the byte order of expected_tree, since the same hashes in another order of bytes
    // give another tree hash.
    for (int i = 0; i < 8; ++i) {
        fed += static_cast<char>(value >> (8 * i));
    }
}

// The tree hash as one thread makes it: every regular file of the walk hashed in turn, the
// messages printed as the walk meets them.
std::optional<std::uint64_t> one_thread_tree_hash(const fs::path& tree) {
    std::string fed;
    // The try surrounds the whole loop because advancing the iterator is what throws when a
    // directory cannot be opened.
    try {
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            // With an error code, a link that loops counts as not being a regular file instead of
            // ending the walk with an exception.
            std::error_code ec;
            if (entry.is_regular_file(ec)) {
                append_le64(fed, hash_file(entry.path().string()));
            }
        }
    } catch (const fs::filesystem_error& e) {
        // The text must equal what the tested walk prints, character for character, because the
        // runs are compared with their messages.
        std::cerr << "Filesystem error: " << e.what() << std::endl;
        return std::nullopt;
    }
    return XXH64(fed.data(), fed.size(), 0);
}

// The regular files of the tree in walk order.
std::vector<std::string> files_in_walk_order(const fs::path& tree) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        std::error_code ec;
        // The same test as in one_thread_tree_hash, so both references cover the same files in the
        // same order.
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Standard output of a shell command line.
std::string shell_output(const std::string& line) {
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[4096];
    // fread gives 0 at the end of the output or on an error, and either ends the loop. Output
    // longer than one chunk is joined piece by piece.
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        out.append(chunk, got);
    }
    pclose(pipe);
    return out;
}

// The paths are the test's own, below a temporary directory, and hold no quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The tree hash made by xxh64sum alone: it hashes each file in walk order, printing the hash
// as its little-endian bytes, and then hashes the bytes of all those hashes. `scratch` is a
// directory outside the tree for the lists.
std::uint64_t xxh64sum_tree_hash(const fs::path& tree, const fs::path& scratch) {
    const fs::path list = scratch / "files", fed = scratch / "fed";
    {
        // The inner block closes the list, and so flushes it, before the shell command reads it. A
        // zero byte ends each path, which lets xargs -0 take names with blanks as they are.
        std::ofstream out(list, std::ios::binary);
        for (const std::string& file : files_in_walk_order(tree)) {
            out << file << '\0';
        }
    }
    // xargs without -P runs its commands one after another, so the lines stay in order.
    std::string lines =
        shell_output("xargs -0 -r xxh64sum --little-endian -- < " + quoted(list) + " 2> /dev/null");
    std::string bytes;
    // Each line begins with 16 hex digits, read as eight pairs; the rest, up to the newline, is
    // the file name. For content "abc" the digits 990977adf52cbc44 become the bytes 99 09 77 ad f5
    // 2c bc 44, which is 0x44BC2CF5AD770999 low byte first.
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
        for (int i = 0; i < 8; ++i) {
            bytes += static_cast<char>(std::stoi(lines.substr(at + 2 * i, 2), nullptr, 16));
        }
    }
    std::ofstream(fed, std::ios::binary) << bytes;
    // Without --little-endian the digits stand highest first, so the first 16 parse directly as
    // the number. If the tool printed nothing, stoull throws and the test fails.
    return std::stoull(shell_output("xxh64sum " + quoted(fed) + " 2> /dev/null").substr(0, 16),
                       nullptr, 16);
}

// What a tree hash printed and gave.
struct TreeRun {
    std::optional<std::uint64_t> hash;
    std::string err;
    // Compares hash and messages together, so a run with the right hash but its messages in
    // another order counts as different.
    bool operator==(const TreeRun&) const = default;
};

// gtest uses this to show both runs when a comparison fails.
std::ostream& operator<<(std::ostream& out, const TreeRun& run) {
    return out << (run.hash ? std::to_string(*run.hash) : "none") << " [" << run.err << "]";
}

TreeRun captured(const std::function<std::optional<std::uint64_t>()>& hash) {
    // The callback must not capture standard error itself, as gtest allows only one such capture
    // at a time. It may capture standard output, which hash_on_cpus makes use of.
    testing::internal::CaptureStderr();
    TreeRun run;
    run.hash = hash();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// The `hash` command's run on the tree with the calling thread, and so every reader it
// starts, allowed the first `cpus` processors it may use (all of them for 0).
TreeRun hash_on_cpus(const fs::path& tree, int cpus) {
    TreeRun run;
    // Affinity belongs to a thread and is inherited by the threads it starts, so a short-lived
    // thread takes the limit and the test's own thread keeps all its processors. An assertion
    // failing inside returns from the lambda only, leaving a run without a hash.
    std::thread([&] {
        cpu_set_t allowed;
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        cpu_set_t some;
        CPU_ZERO(&some);
        // With processors 2, 3 and 5 allowed, cpus = 2 picks 2 and 3. A count above what is
        // allowed takes all of them, just as 0 does.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && (cpus == 0 || taken < cpus); ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        testing::internal::CaptureStdout();
        run = captured([&]() -> std::optional<std::uint64_t> {
            if (hash_demo_raw(tree.string()) != 0) {
                return std::nullopt;
            }
            // stoull stops at the newline after the number. A failed command returns above without
            // getting here, so its output is still uncollected.
            return std::stoull(testing::internal::GetCapturedStdout());
        });
        // Ends the capture of a failed run; left open, it would make the next CaptureStdout abort
        // the program.
        if (!run.hash) {
            testing::internal::GetCapturedStdout();
        }
    }).join();
    return run;
}

// Writes the files and links of one tree below its root.
struct TreeMaker {
    fs::path root;

    // The content depends on the size alone, so files of equal size hash alike and a mistake in
    // order shows only between files of different sizes.
    void file(const std::string& name, std::size_t size) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << pseudo_random_bytes(size);
    }
    void dir(const std::string& name) { fs::create_directories(root / name); }
    // The target is stored as written: it need not exist, and a relative one counts from the
    // link's directory.
    void link(const std::string& name, const fs::path& target) {
        fs::create_directories((root / name).parent_path());
        fs::create_symlink(target, root / name);
    }
    // `count` files spread over `dirs` directories, of sizes that `size` gives for each.
    void many(const std::string& under, int count, int dirs,
              const std::function<std::size_t(int)>& size) {
        // Files go round the directories in turn: with three of them, file 4 becomes d1/f4.
        for (int i = 0; i < count; ++i) {
            file(under + "d" + std::to_string(i % dirs) + "/f" + std::to_string(i), size(i));
        }
    }
};

constexpr std::size_t kBuffer = 64 * 1024;

// Trees of every kind the walk meets; each maker writes below the root that is hashed.
const std::vector<std::pair<std::string, std::function<void(TreeMaker&)>>> kTrees = {
    {"empty", [](TreeMaker&) {}},
    {"empty files", [](TreeMaker& t) { t.many("", 40, 3, [](int) { return 0; }); }},
    {"tiny files", [](TreeMaker& t) { t.many("", 700, 1, [](int i) { return i % 9; }); }},
    {"around the read buffer",
     [](TreeMaker& t) {
         // The size serves as the file name, so the sizes in this list have to differ.
         for (std::size_t size : {kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer, std::size_t{1}}) {
             t.file(std::to_string(size), size);
         }
     }},
    {"large files among small",
     [](TreeMaker& t) {
         // Files of 6, 3 and 5 MiB lie among files of at most 4 bytes. Small files met after a
         // large one can be finished long before it, yet their hashes must still be fed after its
         // own.
         t.file("big1", 6 << 20);
         t.many("", 300, 4, [](int i) { return static_cast<std::size_t>(i % 5); });
         t.file("d2/big2", (3 << 20) + 7);
         t.file("zz/big3", 5 << 20);
     }},
    {"nested directories",
     [](TreeMaker& t) {
         // The path grows with each round: depth 0 writes top/level0/file with no bytes, depth 1
         // writes top/level0/level1/file with 1000. Empty and side directories make the walk go
         // down and come back at each level.
         std::string path = "top";
         for (int depth = 0; depth < 9; ++depth) {
             path += "/level" + std::to_string(depth);
             t.file(path + "/file", static_cast<std::size_t>(depth * 1000));
             t.dir(path + "/empty");
             t.file(path + "/side/file", static_cast<std::size_t>(depth));
         }
     }},
    {"symbolic links",
     [](TreeMaker& t) {
         t.file("target", 100);
         t.file("d/inner", 200);
         // Lies beside the hashed root, so the walk reaches it only through d/to-outside. Four
         // hashes are fed in all: target, d/inner and the two links that lead to files.
         t.file("../outside", 300);
         t.link("to-file", "target");
         t.link("to-dir", "d");
         t.link("dangling", "nowhere");
         t.link("loop", "loop");
         t.link("d/to-outside", "../../outside");
     }},
    {"many files",
     [](TreeMaker& t) {
         // 150 files in each of 40 directories, with sizes from 0 to 12 * 700 = 8400 bytes.
         t.many("", 6000, 40, [](int i) { return static_cast<std::size_t>(i % 13 * 700); });
     }},
};

TEST_F(Hash, TreesHashedSideBySideMatchOneThreadAndXxh64sum) {
    ASSERT_EQ(std::system("command -v xxh64sum > /dev/null"), 0)
        << "xxh64sum not found (Debian package xxhash)";
    const fs::path scratch = dir("scratch");
    for (const auto& [name, make] : kTrees) {
        SCOPED_TRACE(name);
        // The extra level "tree" gives a maker room to write outside the hashed root without
        // touching another tree.
        TreeMaker maker{root_ / name / "tree"};
        // A maker may write nothing, and a missing root would be a failed walk instead of an empty
        // tree.
        fs::create_directories(maker.root);
        make(maker);
        const fs::path& tree = maker.root;
        const TreeRun one_thread = captured([&] { return one_thread_tree_hash(tree); });
        // None of these trees should give a message, so any text here means the reference itself
        // went wrong and comparing with it would prove nothing.
        ASSERT_EQ(one_thread.err, "");
        EXPECT_EQ(one_thread.hash, xxh64sum_tree_hash(tree, scratch));
        for (int cpus : {1, 2, 0}) {
            EXPECT_EQ(hash_on_cpus(tree, cpus), one_thread) << cpus << " processors";
        }
    }
}

// Reading a process's own memory file from its start fails, for root too, so the links
// stand for files that open and then cannot be read.
TEST_F(Hash, UnreadableFilesAreReportedInWalkOrderWhicheverReaderReadThem) {
    if (!fs::exists("/proc/self/mem")) {
        GTEST_SKIP() << "no /proc/self/mem";
    }
    TreeMaker maker{root_ / "t"};
    maker.many("", 2000, 20, [](int i) { return static_cast<std::size_t>(i % 3 * 5000); });
    // Puts 21 links among the 2000 files, in varying directories: i = 97 goes to d17.
    for (int i = 0; i < 2000; i += 97) {
        maker.link("d" + std::to_string(i % 20) + "/unreadable" + std::to_string(i),
                   "/proc/self/mem");
    }
    const TreeRun one_thread = captured([&] { return one_thread_tree_hash(maker.root); });
    // Makes sure that the links really fail to read; without messages the comparison could not
    // show their order.
    ASSERT_NE(one_thread.err.find("Failed to open file: "), std::string::npos);
    for (int cpus : {1, 2, 0}) {
        EXPECT_EQ(hash_on_cpus(maker.root, cpus), one_thread) << cpus << " processors";
    }
}

// A ring smaller than a hand-over, or than the readers, makes the walk wait for the front at
// nearly every file; one reader takes every file in turn.
TEST_F(Hash, EveryRingAndPoolSizeGivesTheSameHashAndMessages) {
    TreeMaker maker{root_ / "t"};
    maker.many("", 3000, 30, [](int i) { return static_cast<std::size_t>(i % 11 * 1500); });
    maker.file("d3/large", 2 << 20);
    // Without this file the test still compares hashes over all the sizes, only with no messages
    // to keep in order.
    if (fs::exists("/proc/self/mem")) {
        for (int i = 0; i < 3000; i += 211) {
            maker.link("d" + std::to_string(i % 30) + "/unreadable" + std::to_string(i),
                       "/proc/self/mem");
        }
    }
    const TreeRun one_thread = captured([&] { return one_thread_tree_hash(maker.root); });
    for (std::size_t readers : {1, 3, 64}) {
        // The tree has at most 3016 files to hash, so a ring of 5000 has room for all of them,
        // while one of 1 holds a single file.
        for (std::size_t ring : {1, 7, 300, 5000}) {
            const TreeRun run = captured([&]() -> std::optional<std::uint64_t> {
                return hash_directory_recursive(maker.root.string(), {readers, 2 * readers, ring});
            });
            EXPECT_EQ(run, one_thread) << readers << " readers, a ring of " << ring;
        }
    }
}

TEST_F(HashUnreadable, WalkFailureComesAfterTheMessagesOfTheFilesMetBeforeIt) {
    TreeMaker maker{root_ / "t"};
    maker.many("", 1500, 15, [](int i) { return static_cast<std::size_t>(i % 4 * 3000); });
    for (int i = 0; i < 1500; i += 47) {
        // Has to build the name just as TreeMaker::many does with 15 directories: i = 47 is
        // d2/f47. A wrong name makes chmod fail and stops the test.
        const fs::path locked =
            maker.root / ("d" + std::to_string(i % 15)) / ("f" + std::to_string(i));
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    }
    maker.file("d7/closed/f", 1);
    // Closed only after its file was written, since nothing can be created in it afterwards.
    ASSERT_EQ(chmod((maker.root / "d7/closed").c_str(), 0), 0);
    const TreeRun one_thread = captured([&] { return one_thread_tree_hash(maker.root); });
    // The reference must have failed too. Its messages end with the walk error, and files that
    // would have come after the closed directory leave none.
    ASSERT_FALSE(one_thread.hash);
    for (int cpus : {1, 2, 0}) {
        EXPECT_EQ(hash_on_cpus(maker.root, cpus), one_thread) << cpus << " processors";
    }
}

}  // namespace
