/*
 * Tests text helpers and file system helpers. The text tests walk tables of inputs and results,
 * and shell quoting is also read back through real bash and sh processes. The file tests share a
 * fixture that gives each one a fresh temporary directory; they build a small tree there, call the
 * helper and look at what is on disk afterwards. Messages are checked by capturing standard error,
 * so the capture has to start before the call and be fetched after it. The tests that change the
 * umask or the file size limit restore it at once, because both belong to the whole process.
 */
#include "utils.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using velmora::count_substring;
using velmora::dequote;
using velmora::is_plain_name;
using velmora::maketitle;
using velmora::multi2string;
using velmora::names_directory;
using velmora::names_regular_file;
using velmora::names_something;
using velmora::quote;
using velmora::recursive_copy;
using velmora::replace_line_in_file;
using velmora::search;
using velmora::shell_quote;
using velmora::shell_word;
using velmora::split;
using velmora::str2int;
using velmora::string2multi;
using velmora::trim;
using velmora::write_file_atomically;
using Strings = std::vector<std::string>;

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(UtilsTrim, RemovesOnlyCLocaleWhitespaceAtTheEnds) {
    // The six whitespace bytes of the C locale go from both ends, in whatever order they come; the
    // double space in the middle stays. 0xA0 and 0x85 count as space in some 8-bit locales and
    // must not be removed here.
    const TextCase cases[] = {
        {"", ""},
        {" \t \t", ""},
        {" \t\n\v\f\rx y\r\f\v\n\t ", "x y"},
        {"inner  space", "inner  space"},
        {"\xA0value\xA0", "\xA0value\xA0"},  // no-break space in Latin-1 is not whitespace
        {"\x85x", "\x85x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.expected) << "input [" << c.input << "]";
    }
}

TEST(UtilsDequote, RemovesOneEnclosingPairOnly) {
    // Only one layer goes: ""a"" still has a pair of quotes afterwards. The first and the last
    // byte both have to be double quotes, so a"b"c is left alone.
    const TextCase cases[] = {
        {"\"", "\""},   {"\"\"", ""},       {"\"a\"", "a"},         {"\"\"a\"\"", "\"a\""},
        {"\"a", "\"a"}, {"a\"", "a\""},     {"a\"b\"c", "a\"b\"c"}, {" \"a\" ", " \"a\" "},
        {"'a'", "'a'"}, {"\"a\\\"", "a\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dequote(c.input), c.expected) << "input [" << c.input << "]";
    }
}

TEST(UtilsQuote, EnclosesWithoutEscaping) {
    EXPECT_EQ(quote(""), "\"\"");
    // The result is one pair of quotes around the unchanged text, even when that text holds quotes
    // itself.
    EXPECT_EQ(quote("a \"b\" $C"), "\"a \"b\" $C\"");
}

TEST(UtilsShellQuote, EscapesTheFourSpecialBytes) {
    // The backslash has to be escaped along with the other three: left single, it would join with
    // the byte after it, and a trailing one would swallow the closing quote.
    const TextCase cases[] = {
        {"", "\"\""},
        {"/srv/app data", "\"/srv/app data\""},
        {"a\\b", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"$HOME", "\"\\$HOME\""},
        {"`id`", "\"\\`id\\`\""},
        {"it's", "\"it's\""},
        {"line\nbreak", "\"line\nbreak\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quote(c.input), c.expected) << "input [" << c.input << "]";
    }
}

TEST(UtilsShellWord, QuotesOnlyWhatAShellWouldActOn) {
    // Digits, @ and dots mean nothing to a shell, so such words stay readable. Once a word needs
    // quotes, it is also escaped: h$(id) gets a backslash before the $.
    const TextCase cases[] = {
        {"22", "22"},       {"deploy@10.0.0.7", "deploy@10.0.0.7"},
        {"", ""},           {"web*", "\"web*\""},
        {"a b", "\"a b\""}, {"h$(id)", "\"h\\$(id)\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_word(c.input), c.expected) << "input [" << c.input << "]";
    }
}

// Runs `script` with `shell -c` and returns what it wrote on standard output.
std::string run_shell(const char* shell, const std::string& script) {
    // fds[0] is the end to read from and fds[1] the end to write to.
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 has to come before the closes, since it copies the descriptor that they drop.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        // Only a failed execlp gets here. Returning instead would leave a second copy of the test
        // program running.
        _exit(127);
    }
    // The end of the output is seen only after the last write end is closed, and this is the
    // parent's copy.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    // Stops at 0, the end of the output, and also at -1, an error. append takes the length, so
    // zero bytes in the output would be kept.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // Collects the child, which would otherwise stay behind as a zombie, and gets the status
    // checked below.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell << " -c " << script;
    return out;
}

TEST(UtilsShellQuote, HostileValuesReachTheShellAsOneUnchangedWord) {
    // The list covers word splitting, both forms of command substitution, a quote that closes
    // early, a trailing backslash, wildcards, newlines and bytes outside ASCII.
    const std::string hostile[] = {
        "",
        "plain",
        "two words",
        "$(touch pwned)",
        "`touch pwned`",
        "\"; touch pwned; echo \"",
        "trailing\\",
        "\\\"",
        "\\$HOME",
        "${IFS}*?[a]~",
        "multi\nline\n",
        "tab\there",
        "'single' \"double\" $var `cmd` \\back !bang",
        "caf\xC3\xA9 \x01\x7F",
    };
    for (const char* shell : {"bash", "sh"}) {
        for (const auto& value : hostile) {
            // set -- makes the quoted text the script's own arguments. A value split in two would
            // print a count of 2, and one that vanished would print 0.
            const std::string script =
                "set -- " + shell_quote(value) + "; printf '%s:%s' $# \"$1\"";
            EXPECT_EQ(run_shell(shell, script), "1:" + value) << shell << ": [" << value << "]";
        }
    }
}

TEST(UtilsMulti2String, JoinsCleanedElements) {
    // An empty list and a list with one empty string give the same empty text, so they cannot be
    // told apart afterwards.
    const std::pair<Strings, std::string> cases[] = {
        {{}, ""},
        {{""}, ""},
        {{"/a", " /b ", "\"/c\""}, "/a,/b,/c"},
        {{"a", "", "b"}, "a,,b"},
        {{"a,b"}, "a,b"},
        {{" \"x y\" "}, "x y"},
    };
    for (const auto& [list, expected] : cases) {
        EXPECT_EQ(multi2string(list), expected);
    }
}

TEST(UtilsString2Multi, SplitsAtCommasOutsideQuotes) {
    // The enclosing pair is removed before the split. In "/a","/b" this leaves /a","/b, whose
    // first remaining quote opens a quoted part around the comma, so the result is the single
    // piece /a,/b.
    const std::pair<std::string, Strings> cases[] = {
        {"", {}},
        {" , ,, ", {}},
        {"/a,/b", {"/a", "/b"}},
        {"\"/a, b\", /c,, ", {"/a, b", "/c"}},
        {"\"/a\",\"/b\"", {"/a,/b"}},  // the outer quotes go first, inverting the rest
        {"a,\"b,c", {"a", "b,c"}},     // an unbalanced quote holds to the end
        {"  x  ,  y  ", {"x", "y"}},
        {"a\"\"b", {"ab"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(string2multi(text), expected) << "text [" << text << "]";
    }
}

TEST(UtilsString2Multi, ReadsBackWhatMulti2StringWrote) {
    // Three elements in a fixed order: the round trip has to keep the order as well as the values.
    const Strings dirs = {"/home/op/fleet", "/srv/velmora configs", "/x"};
    EXPECT_EQ(string2multi(multi2string(dirs)), dirs);
}

TEST(UtilsStr2Int, ParsesTheLeadingNumber) {
    // Trailing text is ignored without a message, so "8080abc" and "12 34" count as valid.
    const std::pair<std::string, int> cases[] = {
        {"8080", 8080}, {"8080abc", 8080},       {"  \t42", 42},           {"-17", -17},  {"+5", 5},
        {"007", 7},     {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"12 34", 12},
    };
    for (const auto& [text, expected] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(str2int(text), expected) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
    }
}

TEST(UtilsStr2Int, ReportsTextWithoutDigitsOrOutOfRange) {
    // Two kinds of failure share one message and one result: no digit where the number should
    // start, and a number outside the int range.
    const std::string bad[] = {"abc",         "",
                               " ",           "-",
                               "+ 1",         "x12",
                               "99999999999", "2147483648",
                               "-2147483649", "99999999999999999999999"};
    for (const auto& text : bad) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(str2int(text), 0) << text;
        // The message shows the whole text between brackets, so that empty input and a single
        // space can still be recognized.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Invalid integer string: [" + text + "]\n");
    }
}

TEST(UtilsSearch, FindsEveryOverlappingOccurrence) {
    EXPECT_EQ(search("-_-", "a-_-b-_-c"), (std::vector<int>{1, 5}));
    // The two matches share the dash at index 2.
    EXPECT_EQ(search("-_-", "-_-_-"), (std::vector<int>{0, 2}));
    EXPECT_EQ(search("aa", "aaaa"), (std::vector<int>{0, 1, 2}));
    // The match at 2 overlaps the one at 0; the c at 6 breaks the run, and the next match starts
    // right behind it at 7.
    EXPECT_EQ(search("abab", "abababcabab"), (std::vector<int>{0, 2, 7}));
    // The third a does not fit the b, but the last two a's are still a valid start. A search that
    // began again from nothing after the mismatch would miss the match at 1.
    EXPECT_EQ(search("aab", "aaab"), (std::vector<int>{1}));
    EXPECT_EQ(search("abc", "ab"), (std::vector<int>{}));
    // An empty pattern finds nothing, instead of matching at each position.
    EXPECT_EQ(search("", "abc"), (std::vector<int>{}));
}

TEST(UtilsSearch, PrefixTable) {
    // The table starts with the wrong size and wrong values, so the call has to resize it to the
    // pattern's seven entries and overwrite the nines.
    std::vector<int> lps = {9, 9};
    velmora::constructLps("aabaaab", lps);
    // Each entry is the length of the longest proper prefix that also ends at that position. At
    // index 5 the text so far is aabaaa: the prefix aa cannot grow, because its next letter is b,
    // so the length falls back to 1 and then grows to 2. The last b completes aab, which gives 3.
    EXPECT_EQ(lps, (std::vector<int>{0, 1, 0, 1, 2, 2, 3}));
}

TEST(UtilsCountSubstring, CountsOccurrences) {
    EXPECT_EQ(count_substring("-_-", "a-_-b-_-c"), 2);
    // Overlapping occurrences count, so this is 2, although split cuts the same text only once.
    // The count is therefore not always the number of pieces less one.
    EXPECT_EQ(count_substring("-_-", "-_-_-"), 2);
    EXPECT_EQ(count_substring("-_-", "web1-_-nginx-_-2025-04-29.tar.gz"), 2);
    EXPECT_EQ(count_substring("-_-", "plain.tar.gz"), 0);
}

TEST(UtilsSplit, KeepsEmptyPieces) {
    // The result is never an empty list: the empty text gives one empty piece, and a separator
    // alone gives two.
    const std::pair<std::string, Strings> cases[] = {
        {"", {""}},
        {"a-_-b-_-", {"a", "b", ""}},
        {"-_-", {"", ""}},
        {"a-_-b-_-c", {"a", "b", "c"}},
        {"-_-_-", {"", "_-"}},  // occurrences do not overlap
        {"no separator", {"no separator"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(split(text, "-_-"), expected) << "text [" << text << "]";
    }
}

TEST(UtilsIsPlainName, AcceptsOnlyPlainNames) {
    // Only the exact names "." and ".." are refused for their dots; "..." and ".hidden" pass. A
    // slash, a byte below 0x20 and 0x7F are refused anywhere in the name, while spaces and bytes
    // above 0x7F are fine. The explicit length 3 keeps the zero byte in the last name, where a
    // plain literal would end at "a".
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

TEST(UtilsMaketitle, PrintsABoxedTitle) {
    testing::internal::CaptureStdout();
    maketitle("Install it");
    // The frame is four wider than the title, for a bar and a space on each side: 10 characters
    // give 14 dashes, and an empty title still gives 4.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--------------\n| Install it |\n--------------\n");
    testing::internal::CaptureStdout();
    maketitle("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "----\n|  |\n----\n");
}

// A fresh directory for one test, removed afterwards.
class UtilsFiles : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-utils.XXXXXX").string();
        // mkdtemp puts the real name into the string's own buffer, so root_ can only be set after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path, const std::string& content) {
        // Replaces existing content but creates no directories, so a test has to make the parents
        // first. The temporary stream closes at the end of the statement, and the content is then
        // ready for the next call.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // A file that cannot be opened also gives an empty string, so reading alone does not prove
        // that an empty file exists.
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
};

TEST_F(UtilsFiles, RecursiveCopyCopiesTheTreeAndKeepsExtraFiles) {
    fs::create_directories(root_ / "src/sub/deeper");
    write(root_ / "src/a.txt", "alpha");
    write(root_ / "src/sub/b.sh", "#!/bin/sh\n");
    write(root_ / "src/sub/deeper/c", "");
    fs::create_directory(root_ / "dst");
    // Longer than the new content on purpose: a copy that did not truncate the file would leave a
    // tail behind "alpha".
    write(root_ / "dst/a.txt", "old content that is longer");
    write(root_ / "dst/keep", "mine");

    testing::internal::CaptureStderr();
    recursive_copy((root_ / "src").string(), (root_ / "dst").string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(root_ / "dst/a.txt"), "alpha");
    EXPECT_EQ(read(root_ / "dst/sub/b.sh"), "#!/bin/sh\n");
    // The source file is empty, so its existence is checked instead of its content.
    EXPECT_TRUE(fs::is_regular_file(root_ / "dst/sub/deeper/c"));
    // The copy merges into the destination and does not remove what the source lacks.
    EXPECT_EQ(read(root_ / "dst/keep"), "mine");
}

TEST_F(UtilsFiles, RecursiveCopyOfAFileOrNothing) {
    write(root_ / "one", "1");
    testing::internal::CaptureStderr();
    recursive_copy((root_ / "one").string(), (root_ / "two").string());
    // A missing source is no error: nothing is printed and no destination appears.
    recursive_copy((root_ / "missing").string(), (root_ / "three").string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read(root_ / "two"), "1");
    EXPECT_FALSE(fs::exists(root_ / "three"));
}

TEST_F(UtilsFiles, RecursiveCopyReportsAMissingDestinationParent) {
    fs::create_directory(root_ / "src");
    write(root_ / "src/f", "x");
    const std::string source = (root_ / "src").string();
    const std::string destination = (root_ / "no/such/dst").string();
    testing::internal::CaptureStderr();
    recursive_copy(source, destination);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The rest of the line is the system's own reason,
    // whose wording can differ.
    EXPECT_EQ(err.rfind("Error copying " + source + " to " + destination + ": ", 0), 0u) << err;
    // One line only: after the top directory has failed, the file below it must not be reported as
    // well.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Missing parents of the destination are not created.
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

TEST_F(UtilsFiles, RecursiveCopyGoesOnWithSiblingsAfterAFailure) {
    fs::create_directories(root_ / "src/blocked");
    write(root_ / "src/blocked/f", "x");
    write(root_ / "src/fine", "y");
    fs::create_directory(root_ / "dst");
    // A regular file stands where a directory is needed, so src/blocked/f has no place to go.
    write(root_ / "dst/blocked", "a file where the source has a directory");
    testing::internal::CaptureStderr();
    recursive_copy((root_ / "src").string(), (root_ / "dst").string());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error copying " + (root_ / "src/blocked/f").string()), std::string::npos)
        << err;
    // Holds whichever of the two entries the directory lists first: one failure must not end the
    // walk.
    EXPECT_EQ(read(root_ / "dst/fine"), "y");
}

TEST_F(UtilsFiles, RecursiveCopyTellsWhetherEverythingWasCopied) {
    fs::create_directories(root_ / "fine/sub");
    write(root_ / "fine/sub/f", "x");
    fs::create_directories(root_ / "inner");
    // The target is relative to the link's own directory, so the link points at itself and can
    // never be resolved.
    fs::create_symlink("loop", root_ / "inner/loop");
    fs::create_symlink("self", root_ / "self");
    fs::create_directories(root_ / "out");
    // "missing" counts as copied, since there was nothing to copy, while a loop is a failure both
    // inside the tree and as the source itself.
    const std::pair<const char*, bool> cases[] = {
        {"fine", true}, {"missing", true}, {"inner", false}, {"self", false}};
    for (const auto& [source, copied] : cases) {
        testing::internal::CaptureStderr();
        const bool result =
            recursive_copy((root_ / source).string(), (root_ / "out" / source).string());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, copied) << source;
        // The result and the message have to agree: something is printed exactly when the function
        // returns false.
        EXPECT_EQ(err.empty(), copied) << source << ": " << err;
    }
}

TEST_F(UtilsFiles, NamesSomethingTreatsALoopAsNothing) {
    write(root_ / "file", "x");
    fs::create_symlink("file", root_ / "to-file");
    fs::create_symlink("gone", root_ / "dangling");
    fs::create_symlink("loop", root_ / "loop");
    // Following this link fails with an error other than "not found", and the answer must still be
    // a plain no.
    const std::pair<const char*, bool> cases[] = {
        {"file", true},        {"to-file", true},     {"dangling", false}, {"loop", false},
        {"loop/below", false}, {"file/below", false}, {"missing", false}};
    // Links are followed, so a dangling one names nothing although the link itself exists.
    // "file/below" asks for an entry below a regular file and is answered no as well.
    for (const auto& [name, found] : cases) {
        EXPECT_EQ(names_something((root_ / name).string()), found) << name;
    }
}

TEST_F(UtilsFiles, ReplaceLineReplacesEveryMatchingLine) {
    const std::string path = (root_ / "f.env").string();
    // The search text may stand anywhere in a line, and the whole line is replaced, so "last
    // TEMPLATE" loses its first word too. Lines that do not match keep their order, and so do
    // empty ones.
    const std::pair<std::string, std::string> cases[] = {
        {"A=1\nTEMPLATE=x\nB=2\nTEMPLATE=y\n", "A=1\nTEMPLATE=new\nB=2\nTEMPLATE=new\n"},
        {"no match\n", "no match\n"},
        {"last TEMPLATE", "TEMPLATE=new\n"},  // a last line without newline gets one
        {"a\n\nb", "a\n\nb\n"},
        {"", ""},
    };
    for (const auto& [before, after] : cases) {
        write(path, before);
        // True means that the file was processed, not that a line matched: "no match" and the
        // empty file return it too.
        EXPECT_TRUE(replace_line_in_file(path, "TEMPLATE", "TEMPLATE=new"));
        EXPECT_EQ(read(path), after) << "before [" << before << "]";
    }
}

TEST_F(UtilsFiles, ReplaceLineWithEmptySearchReplacesAllLines) {
    const std::string path = (root_ / "f").string();
    write(path, "one\ntwo\n");
    EXPECT_TRUE(replace_line_in_file(path, "", "x"));
    // The empty text is found in each line. There are two lines and not three, since the newline
    // at the end does not start another.
    EXPECT_EQ(read(path), "x\nx\n");
}

TEST_F(UtilsFiles, ReplaceLineOnAMissingFileCreatesNothing) {
    const std::string path = (root_ / "missing").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(replace_line_in_file(path, "a", "b"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Unable to open file: " + path + "\n");
    // Opening the path for writing before the check for reading would have created an empty file.
    EXPECT_FALSE(fs::exists(path));
}

// The names in `dir` other than `except`: what a write left behind.
std::vector<std::string> names_in(const fs::path& dir, const std::string& except) {
    std::vector<std::string> names;
    // The iterator gives the names in no particular order, so a comparison with a list is reliable
    // only for up to one name.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != except) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST_F(UtilsFiles, AtomicWriteReplacesTheContentAndKeepsModeAndLinks) {
    const fs::path file = root_ / "conf.env";
    ASSERT_TRUE(write_file_atomically(file.string(), "new\n"));
    EXPECT_EQ(read(file), "new\n");
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back on the
    // next line.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets the mode that an ordinary create would give it: with a mask of 022 that is
    // 0644.
    EXPECT_EQ(static_cast<mode_t>(fs::status(file).permissions()), 0666 & ~mask);

    // Mode 0600 differs from what a new file usually gets, so a write that replaced the file
    // without carrying the mode over would show below.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(root_ / "elsewhere");
    write(root_ / "elsewhere/real.env", "old\n");
    // The target is relative to the link. The write has to land in elsewhere/real.env; a rename
    // onto the link's own path would replace the link with a regular file.
    fs::create_symlink("elsewhere/real.env", root_ / "link.env");
    ASSERT_TRUE(write_file_atomically(file.string(), "newer\n"));
    ASSERT_TRUE(write_file_atomically((root_ / "link.env").string(), "through the link\n"));
    EXPECT_EQ(read(file), "newer\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_symlink(root_ / "link.env"));
    EXPECT_EQ(read(root_ / "elsewhere/real.env"), "through the link\n");
    // No temporary file may stay behind beside the target.
    EXPECT_EQ(names_in(root_ / "elsewhere", "real.env"), std::vector<std::string>{});
}

TEST_F(UtilsFiles, AtomicWriteThatFailsLeavesTheFileAsItWas) {
    const fs::path file = root_ / "conf.env";
    write(file, "kept\n");
    struct rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Only the soft limit is lowered, so the process may raise it again afterwards without
    // privileges. The 4096 bytes written below do not fit into 1024, and the write fails partway.
    // Passing the limit also raises SIGXFSZ, which ends the process by default, so the error code
    // is seen only where that signal does not have its default effect.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const bool written = write_file_atomically(file.string(), std::string(4096, 'x'));
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    // Restored before the first EXPECT, since the limit applies to every file this process writes,
    // a test report included.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    // Two more targets that cannot be written: a path that is a directory, and a path whose
    // parents do not exist.
    fs::create_directory(root_ / "a directory");
    EXPECT_FALSE(write_file_atomically((root_ / "a directory").string(), "x"));
    EXPECT_FALSE(write_file_atomically((root_ / "no/such/dir/f").string(), "x"));
    EXPECT_TRUE(fs::is_directory(root_ / "a directory"));
    EXPECT_EQ(read(file), "kept\n");
    const std::vector<std::string> left = names_in(root_, "conf.env");
    // Besides the kept file, only the directory made above is left, so none of the three failed
    // writes leaves a temporary file.
    EXPECT_EQ(left, std::vector<std::string>{"a directory"});
}

TEST_F(UtilsFiles, EntryTypesFollowLinksAndALoopNamesNothing) {
    fs::create_directory(root_ / "dir");
    write(root_ / "file", "x");
    fs::create_directory_symlink("dir", root_ / "link-to-dir");
    fs::create_symlink("file", root_ / "link-to-file");
    fs::create_symlink("nowhere", root_ / "dangling");
    fs::create_symlink("loop", root_ / "loop");
    // These two links point at each other, a loop that no single link shows by itself.
    fs::create_symlink("ping", root_ / "pong");
    fs::create_symlink("pong", root_ / "ping");
    // Name -> (names a directory, names a regular file), as a listing meets them.
    const std::map<std::string, std::pair<bool, bool>> expected = {
        {"dir", {true, false}},         {"file", {false, true}},
        {"link-to-dir", {true, false}}, {"link-to-file", {false, true}},
        {"dangling", {false, false}},   {"loop", {false, false}},
        {"ping", {false, false}},       {"pong", {false, false}},
    };
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(root_)) {
        const std::string name = entry.path().filename().string();
        // at() throws for a name that is not in the table, so an unexpected entry fails the test
        // instead of being skipped.
        const auto [directory, regular] = expected.at(name);
        // A loop in the listing must answer false to both questions. An exception here would stop
        // the walk over all the other entries.
        EXPECT_EQ(names_directory(entry), directory) << name;
        EXPECT_EQ(names_regular_file(entry), regular) << name;
        ++seen;
    }
    // Without this count the test would pass on an empty listing.
    EXPECT_EQ(seen, expected.size());
}

TEST_F(UtilsFiles, EntryTypeTestsThrowWhatTheyCannotSettle) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root searches any directory, so the permission error cannot happen";
    }
    fs::create_directory(root_ / "closed");
    write(root_ / "closed/f", "x");
    fs::create_symlink("closed/f", root_ / "link");
    // The link lies in a directory that stays open; only its target is in the one about to be
    // closed.
    const fs::directory_entry entry(root_ / "link");
    fs::permissions(root_ / "closed", fs::perms::none);
    // Without search permission the target's type is unknown, and false would claim that it is no
    // regular file. So the error is thrown, unlike for a loop or a dangling link, which are known
    // to lead nowhere.
    EXPECT_THROW(names_regular_file(entry), fs::filesystem_error);
    EXPECT_THROW(names_directory(entry), fs::filesystem_error);
    // The permissions have to come back before TearDown, which could not delete the file inside a
    // closed directory. The checks above are EXPECTs, so this line runs even when one of them
    // fails.
    fs::permissions(root_ / "closed", fs::perms::owner_all);
}

}  // namespace
