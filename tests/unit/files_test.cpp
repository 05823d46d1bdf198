// File helpers, each on a fresh directory: copies, atomic writes, line replacement, type tests
// and the subdirectory scan.
#include "files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using velmora::for_each_subdirectory;
using velmora::get_parent;
using velmora::names_regular_file;
using velmora::names_something;
using velmora::recursive_copy;
using velmora::replace_line_in_file;
using velmora::unsettled_entry;
using velmora::write_file_atomically;
using Names = std::vector<std::string>;

namespace {

// A fresh directory for one test, removed afterwards.
class Files : public testing::Test {
  protected:
    // mkdtemp fills in the pattern in place, so it gets the string's own buffer and root_ is set
    // only after it has succeeded.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-files.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the loops that
    // tests create do no harm here.
    void TearDown() override { fs::remove_all(root_); }

    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the function under test runs.
    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Fills root_ with each kind of entry a listing meets: a directory, a file, links to
    // either, a dangling link, a link to itself and two links to each other.
    void make_every_kind() const {
        fs::create_directory(root_ / "dir");
        write(root_ / "file", "x");
        // Link targets are relative and resolve against the directory that holds the link, so they
        // work wherever the test process was started.
        fs::create_directory_symlink("dir", root_ / "link-to-dir");
        fs::create_symlink("file", root_ / "link-to-file");
        fs::create_symlink("nowhere", root_ / "dangling");
        fs::create_symlink("loop", root_ / "loop");
        // This link dangles until the next line creates ping; together the two form a loop that no
        // lookup can resolve.
        fs::create_symlink("ping", root_ / "pong");
        fs::create_symlink("pong", root_ / "ping");
    }

    fs::path root_;
};

// The old a.txt is longer on purpose: a copy that failed to truncate would leave "alphaontent that
// is longer". The file keep has no counterpart in the source and must survive, so the copy merges
// into the destination and does not mirror the source.
TEST_F(Files, RecursiveCopyCopiesTheTreeAndKeepsExtraFiles) {
    fs::create_directories(root_ / "src/sub/deeper");
    write(root_ / "src/a.txt", "alpha");
    write(root_ / "src/sub/b.sh", "#!/bin/sh\n");
    write(root_ / "src/sub/deeper/c", "");
    fs::create_directory(root_ / "dst");
    write(root_ / "dst/a.txt", "old content that is longer");
    write(root_ / "dst/keep", "mine");

    testing::internal::CaptureStderr();
    recursive_copy((root_ / "src").string(), (root_ / "dst").string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(root_ / "dst/a.txt"), "alpha");
    EXPECT_EQ(read(root_ / "dst/sub/b.sh"), "#!/bin/sh\n");
    // Checked by type because read() gives an empty string for an empty file and for a missing one
    // alike.
    EXPECT_TRUE(fs::is_regular_file(root_ / "dst/sub/deeper/c"));
    EXPECT_EQ(read(root_ / "dst/keep"), "mine");
}

// A single file is copied to the exact destination name. A missing source is no error: nothing is
// printed and nothing is created.
TEST_F(Files, RecursiveCopyOfAFileOrNothing) {
    write(root_ / "one", "1");
    testing::internal::CaptureStderr();
    recursive_copy((root_ / "one").string(), (root_ / "two").string());
    recursive_copy((root_ / "missing").string(), (root_ / "three").string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(root_ / "two"), "1");
    EXPECT_FALSE(fs::exists(root_ / "three"));
}

// The copy does not create missing parents of its destination, and no part of the path may appear
// after the failure.
TEST_F(Files, RecursiveCopyReportsAMissingDestinationParent) {
    fs::create_directory(root_ / "src");
    write(root_ / "src/f", "x");
    const std::string source = (root_ / "src").string();
    const std::string destination = (root_ / "no/such/dst").string();
    testing::internal::CaptureStderr();
    recursive_copy(source, destination);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix; the reason after it comes from the system and is
    // left open.
    EXPECT_EQ(err.rfind("Error copying " + source + " to " + destination + ": ", 0), 0u) << err;
    // One line only: after failing on the top directory the copy must not report src/f as well.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

// A file stands where the copy needs a directory. The error names the file below the blocked
// directory, and the sibling still arrives, so one failure does not end the walk.
TEST_F(Files, RecursiveCopyGoesOnWithSiblingsAfterAFailure) {
    fs::create_directories(root_ / "src/blocked");
    write(root_ / "src/blocked/f", "x");
    write(root_ / "src/fine", "y");
    fs::create_directory(root_ / "dst");
    write(root_ / "dst/blocked", "a file where the source has a directory");
    testing::internal::CaptureStderr();
    recursive_copy((root_ / "src").string(), (root_ / "dst").string());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error copying " + (root_ / "src/blocked/f").string()), std::string::npos)
        << err;
    EXPECT_EQ(read(root_ / "dst/fine"), "y");
}

// The return value and stderr have to agree: false comes with a message and true with silence. A
// missing source counts as fully copied, but a link to itself does not, whether it is the source
// or lies inside it.
TEST_F(Files, RecursiveCopyTellsWhetherEverythingWasCopied) {
    fs::create_directories(root_ / "fine/sub");
    write(root_ / "fine/sub/f", "x");
    fs::create_directories(root_ / "inner");
    fs::create_symlink("loop", root_ / "inner/loop");
    fs::create_symlink("self", root_ / "self");
    // The parent has to exist beforehand, since recursive_copy does not create it and every case
    // would otherwise fail for that reason.
    fs::create_directories(root_ / "out");
    const std::pair<const char*, bool> cases[] = {
        {"fine", true}, {"missing", true}, {"inner", false}, {"self", false}};
    for (const auto& [source, copied] : cases) {
        testing::internal::CaptureStderr();
        const bool result =
            recursive_copy((root_ / source).string(), (root_ / "out" / source).string());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, copied) << source;
        EXPECT_EQ(err.empty(), copied) << source << ": " << err;
    }
}

// The lookups fail for different reasons: no such entry, too many links, or a path that goes
// through a regular file. All of them must come back as a plain false.
TEST_F(Files, NamesSomethingTreatsALoopAsNothing) {
    write(root_ / "file", "x");
    fs::create_symlink("file", root_ / "to-file");
    fs::create_symlink("gone", root_ / "dangling");
    fs::create_symlink("loop", root_ / "loop");
    const std::pair<const char*, bool> cases[] = {
        {"file", true},        {"to-file", true},     {"dangling", false}, {"loop", false},
        {"loop/below", false}, {"file/below", false}, {"missing", false}};
    for (const auto& [name, found] : cases) {
        EXPECT_EQ(names_something((root_ / name).string()), found) << name;
    }
}

// The search text may stand anywhere in a line, and the whole line is replaced: "last TEMPLATE"
// becomes TEMPLATE=new with nothing of the old line left. Lines are written back with a newline
// each, yet an empty file stays empty because it has no line.
TEST_F(Files, ReplaceLineReplacesEveryMatchingLine) {
    const std::string path = (root_ / "f.env").string();
    const std::pair<std::string, std::string> cases[] = {
        {"A=1\nTEMPLATE=x\nB=2\nTEMPLATE=y\n", "A=1\nTEMPLATE=new\nB=2\nTEMPLATE=new\n"},
        {"no match\n", "no match\n"},
        {"last TEMPLATE", "TEMPLATE=new\n"},  // a last line without newline gets one
        {"a\n\nb", "a\n\nb\n"},
        {"", ""},
    };
    for (const auto& [before, after] : cases) {
        write(path, before);
        EXPECT_TRUE(replace_line_in_file(path, "TEMPLATE", "TEMPLATE=new"));
        EXPECT_EQ(read(path), after) << "before [" << before << "]";
    }
}

// An empty search text is found in every line, so it selects them all and is not treated as "match
// nothing".
TEST_F(Files, ReplaceLineWithEmptySearchReplacesAllLines) {
    const std::string path = (root_ / "f").string();
    write(path, "one\ntwo\n");
    EXPECT_TRUE(replace_line_in_file(path, "", "x"));
    EXPECT_EQ(read(path), "x\nx\n");
}

TEST_F(Files, ReplaceLineOnAMissingFileCreatesNothing) {
    const std::string path = (root_ / "missing").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(replace_line_in_file(path, "a", "b"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Unable to open file: " + path + "\n");
    EXPECT_FALSE(fs::exists(path));
}

// The names in `dir` other than `except`: what a write left behind.
std::vector<std::string> names_in(const fs::path& dir, const std::string& except) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != except) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// Covers a new file, an existing file with its own mode, and a link. An implementation that writes
// a temporary file and renames it has to carry over the mode and resolve the link itself, because
// a rename does neither.
TEST_F(Files, AtomicWriteReplacesTheContentAndKeepsModeAndLinks) {
    const fs::path file = root_ / "conf.env";
    ASSERT_TRUE(write_file_atomically(file.string(), "new\n"));
    EXPECT_EQ(read(file), "new\n");
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the new file is expected to have mode 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(file).permissions()), 0666 & ~mask);

    // Owner-only access differs from the usual default for new files, so the later check can tell
    // a kept mode from a freshly computed one.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(root_ / "elsewhere");
    write(root_ / "elsewhere/real.env", "old\n");
    fs::create_symlink("elsewhere/real.env", root_ / "link.env");
    ASSERT_TRUE(write_file_atomically(file.string(), "newer\n"));
    ASSERT_TRUE(write_file_atomically((root_ / "link.env").string(), "through the link\n"));
    EXPECT_EQ(read(file), "newer\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Renaming onto the link's own path would have turned the link into a regular file and left
    // real.env with its old content.
    EXPECT_TRUE(fs::is_symlink(root_ / "link.env"));
    EXPECT_EQ(read(root_ / "elsewhere/real.env"), "through the link\n");
    // The directory of the link's target is searched because that is where a temporary file for
    // this write would be left over.
    EXPECT_EQ(names_in(root_ / "elsewhere", "real.env"), std::vector<std::string>{});
}

// The size limit makes the write fail partway, after the function has begun its work, which a bad
// path alone would not do. The old content has to survive that, and no partial file may remain.
TEST_F(Files, AtomicWriteThatFailsLeavesTheFileAsItWas) {
    const fs::path file = root_ / "conf.env";
    write(file, "kept\n");
    struct rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise
    // the soft one again below.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    // 4096 bytes do not fit under the limit of 1024. Crossing it also raises SIGXFSZ, whose
    // default action ends the process, so EFBIG can be seen only where that signal is ignored,
    // blocked or handled.
    const bool written = write_file_atomically(file.string(), std::string(4096, 'x'));
    // errno is saved before any other call, since setrlimit or a failing check could overwrite it.
    const int error = errno;
    // The limit holds for every file this process writes, including redirected test output, so it
    // is lifted before any check can print.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    fs::create_directory(root_ / "a directory");
    EXPECT_FALSE(write_file_atomically((root_ / "a directory").string(), "x"));
    EXPECT_FALSE(write_file_atomically((root_ / "no/such/dir/f").string(), "x"));
    EXPECT_TRUE(fs::is_directory(root_ / "a directory"));
    EXPECT_EQ(read(file), "kept\n");
    // Besides conf.env only the directory made above may be left, which shows that all three
    // failed writes cleaned up after themselves.
    const std::vector<std::string> left = names_in(root_, "conf.env");
    EXPECT_EQ(left, std::vector<std::string>{"a directory"});
}

// Links to files count as files, while dangling and looping links answer false without throwing.
TEST_F(Files, EntryTypesFollowLinksAndALoopNamesNothing) {
    make_every_kind();
    // Name -> whether it names a regular file, as a listing meets them.
    const std::map<std::string, bool> expected = {
        {"dir", false},      {"file", true},  {"link-to-dir", false}, {"link-to-file", true},
        {"dangling", false}, {"loop", false}, {"ping", false},        {"pong", false},
    };
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(root_)) {
        const std::string name = entry.path().filename().string();
        // at() throws for a name that is not in the table, and the count after the loop catches an
        // entry the listing missed, so the table and the directory must match exactly.
        EXPECT_EQ(names_regular_file(entry), expected.at(name)) << name;
        ++seen;
    }
    EXPECT_EQ(seen, expected.size());
}

TEST_F(Files, EntryTypeTestsThrowWhatTheyCannotSettle) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root searches any directory, so the permission error cannot happen";
    }
    fs::create_directory(root_ / "closed");
    write(root_ / "closed/f", "x");
    fs::create_symlink("closed/f", root_ / "link");
    const fs::directory_entry entry(root_ / "link");
    // Closed only after the file and the link exist. The link itself can still be read, but
    // following it now fails for lack of permission, which is neither "a file" nor "nothing
    // there".
    fs::permissions(root_ / "closed", fs::perms::none);
    EXPECT_THROW(names_regular_file(entry), fs::filesystem_error);
    // Access is restored so that TearDown can list and remove the directory.
    fs::permissions(root_ / "closed", fs::perms::owner_all);
}

// A link whose target has a component longer than any file name can be fails its type test
// with an error other than "nothing there", for root too.
TEST_F(Files, EntryTypeTestThrowsForALinkWhoseTargetCannotBeNamed) {
    // Creating the link works because the target is stored as mere text; the 300 characters only
    // exceed the usual limit of 255 per name when the link is followed.
    fs::create_symlink(std::string(300, 'x'), root_ / "link");
    EXPECT_THROW(names_regular_file(fs::directory_entry(root_ / "link")), fs::filesystem_error);
}

// Works on the text of the path alone, so none of these need to exist. A trailing slash counts as
// an empty last part, which makes /a/b the parent of /a/b/. The root is its own parent, and a bare
// name has an empty one.
TEST(GetParent, FollowsThePlatformPathRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"a/b", "a"}, {"a", ""},
        {"", ""},       {"/", "/"},        {"/a", "/"},
    };
    for (const auto& [path, parent] : cases) {
        EXPECT_EQ(get_parent(path), parent) << path;
    }
}

// The entries `for_each_subdirectory` visits in `dir`, in its order; `stop_after` ends the
// scan after that many.
Names visited(const fs::path& dir, unsettled_entry unsettled = unsettled_entry::raise,
              std::size_t stop_after = SIZE_MAX, bool* completed = nullptr) {
    Names names;
    const bool done = for_each_subdirectory(
        dir.string(),
        [&](const fs::directory_entry& entry) {
            names.push_back(entry.path().filename().string());
            // The name is stored before the comparison: with stop_after 2 the second visit
            // compares 2 < 2 and returns false, so exactly two names are collected.
            return names.size() < stop_after;
        },
        unsettled);
    // The result of the scan is handed out only on request; it is true when the scan ran to its
    // end and false when the visitor stopped it.
    if (completed != nullptr) {
        *completed = done;
    }
    return names;
}

// The names of `dir` that `keep` holds, in the order the file system lists them.
Names listed(const fs::path& dir, const Names& keep) {
    Names names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) {
            names.push_back(name);
        }
    }
    return names;
}

// Only the direct children count: e is visited but e/inner is not. Files, dangling links and loops
// are passed over without an exception even under raise, because their type can be settled.
TEST_F(Files, ScanVisitsTheDirectoriesInListingOrderLinksFollowed) {
    make_every_kind();
    for (const char* dir : {"b", "c d", "e/inner"}) {
        fs::create_directories(root_ / dir);
    }
    bool completed = false;
    const Names names = visited(root_, unsettled_entry::raise, SIZE_MAX, &completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(names, listed(root_, {"dir", "b", "c d", "e", "link-to-dir"}));
    EXPECT_EQ(visited(root_ / "dir"), Names{});
}

// completed starts as true, so the false seen afterwards must have come from the scan.
TEST_F(Files, ScanEndsWhenTheVisitorSaysSo) {
    for (const char* dir : {"a", "b", "c"}) {
        fs::create_directory(root_ / dir);
    }
    bool completed = true;
    const Names names = visited(root_, unsettled_entry::raise, 2, &completed);
    EXPECT_FALSE(completed);
    const Names all = listed(root_, {"a", "b", "c"});
    EXPECT_EQ(names, Names(all.begin(), all.begin() + 2));
}

// A link whose target has a component longer than any file name can be: its type test fails
// with an error other than "nothing there", as a link into a closed directory does, and that
// happens for root too.
TEST_F(Files, ScanRaisesOrSkipsAnEntryWhoseTypeCannotBeLearned) {
    fs::create_directory(root_ / "a");
    fs::create_directory(root_ / "b");
    fs::create_symlink(std::string(300, 'x'), root_ / "unsettled");
    EXPECT_THROW(visited(root_), fs::filesystem_error);
    EXPECT_EQ(visited(root_, unsettled_entry::skip), listed(root_, {"a", "b"}));
}

// The skip choice covers single entries only. A directory that cannot be opened at all throws
// either way, so a caller does not mistake it for an empty one.
TEST_F(Files, ScanOfADirectoryThatCannotBeListedThrows) {
    write(root_ / "file", "x");
    for (const char* dir : {"missing", "file"}) {
        EXPECT_THROW(visited(root_ / dir), fs::filesystem_error) << dir;
        EXPECT_THROW(visited(root_ / dir, unsettled_entry::skip), fs::filesystem_error) << dir;
    }
}

}  // namespace

namespace {

// Only an executable regular file in a PATH directory counts; an empty PATH entry is the
// working directory.
TEST_F(Files, ProgramOnPathFindsOnlyExecutableFiles) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv calls below.
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    fs::create_directories(root_ / "bin");
    // A directory normally carries execute bits too, so a check of permissions alone would accept
    // it; the file type has to be tested as well.
    fs::create_directories(root_ / "bin" / "a-directory");
    write(root_ / "bin" / "runs", "#!/bin/sh\n");
    fs::permissions(root_ / "bin" / "runs", fs::perms::owner_all);
    write(root_ / "bin" / "plain", "text\n");
    fs::permissions(root_ / "bin" / "plain", fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"runs", true}, {"plain", false}, {"a-directory", false}, {"missing", false}};
    // The missing directory comes first, so the search has to go on past an entry it cannot use.
    setenv("PATH", ("/nonexistent:" + (root_ / "bin").string()).c_str(), 1);
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(velmora::program_on_path(name), expected) << name;
    }
    const fs::path cwd = fs::current_path();
    fs::current_path(root_ / "bin");
    // The trailing colon makes an empty last entry. With the working directory set to bin, runs
    // can be found through that entry alone.
    setenv("PATH", "/nonexistent:", 1);
    EXPECT_TRUE(velmora::program_on_path("runs"));
    // The working directory and PATH belong to the whole process, so both are put back for later
    // tests, and the process leaves bin before TearDown deletes it.
    fs::current_path(cwd);
    setenv("PATH", saved.c_str(), 1);
}

}  // namespace
