// The environment file format: reading, writing and expansion of $NAME references.
#include "envmanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using velmora::envmanager;
using vars = std::map<std::string, std::string>;

namespace {

// Each test gets its own directory, and path_ names a file in it that does not exist until write()
// or a save creates it. A test can therefore build an envmanager on path_ first and supply the
// file later.
class EnvFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // This has to be a writable array, because mkdtemp replaces the X characters in place and
        // the result is copied into dir_.
        char pattern[] = "/tmp/velmora-envtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/test.env";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& content) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. A
        // load on the next line sees the whole content, and any earlier content is truncated away.
        std::ofstream(path_, std::ios::binary) << content;
    }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Goes through a real file and a new envmanager per call, so one case cannot see another's
    // variables. A failed load is only recorded with EXPECT_TRUE, since the fatal ASSERT macros
    // cannot be used in a function that returns a value.
    vars load(const std::string& content) const {
        write(content);
        envmanager env(path_);
        EXPECT_TRUE(env.load());
        vars out;
        env.get_all_variables(out);
        return out;
    }

    std::string dir_;
    std::string path_;
};

struct format_case {
    const char* what;
    std::string content;
    vars expected;
};

// Names and values are trimmed first and lose one outer pair of quotes second. For X = "x y"
// followed by blanks, the split at the first = leaves a quoted value with blanks around it, and
// trimming exposes the quotes. The reverse order would miss those quotes, and trimming again
// afterwards would eat the blanks that quotes are meant to keep.
TEST_F(EnvFile, ReadsEachLineByTheFormat) {
    const format_case cases[] = {
        {"plain lines", "A=1\nB=2\n", {{"A", "1"}, {"B", "2"}}},
        {"windows line ends", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"last line without newline", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"empty file", "", {}},
        {"comments and blank lines", "# top\n\n  # comment\n\t\nA=1\n", {{"A", "1"}}},
        {"hash later in the line is text", "A=1 # note\nB=#x\n", {{"A", "1 # note"}, {"B", "#x"}}},
        {"further = stay in the value", "A=b=c\n", {{"A", "b=c"}}},
        {"line without = is skipped", "A=1\nA\nnonsense line\n", {{"A", "1"}}},
        {"later line replaces earlier", "A=1\nA=2\n", {{"A", "2"}}},
        {"plain value", "X=x y\n", {{"X", "x y"}}},
        {"quoted value", "X=\"x y\"\n", {{"X", "x y"}}},
        {"blanks around = and quotes", "X = \"x y\"  \n", {{"X", "x y"}}},
        {"quotes keep inner blanks", "X=\"  x y \"\n", {{"X", "  x y "}}},
        {"only the outer quotes go", "X=\"a\"b\"\n", {{"X", "a\"b"}}},
        {"quoted name", "\"X\"=1\n", {{"X", "1"}}},
        {"export becomes part of the name", "export A=1\n", {{"export A", "1"}}},
        {"empty name is stored", "=v\n", {{"", "v"}}},
        {"empty value", "A=\n", {{"A", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.content), c.expected) << c.what;
    }
}

// OLD exists only in memory, so its absence afterwards shows that a successful load replaces the
// map instead of merging into it.
TEST_F(EnvFile, LoadReplacesWhatWasThere) {
    envmanager env(path_);
    env.set_variable("OLD", "1");
    write("NEW=2\n");
    ASSERT_TRUE(env.load());
    vars out;
    env.get_all_variables(out);
    EXPECT_EQ(out, (vars{{"NEW", "2"}}));
}

// On Linux a directory can be opened for reading and only the read itself fails, so dir_ covers a
// failure that the missing file does not. In both cases the variables must survive, so they may
// not be cleared before the read has succeeded.
TEST_F(EnvFile, UnreadableFileLeavesVariablesAlone) {
    for (const std::string& path : {dir_ + "/missing.env", dir_}) {
        envmanager env(path);
        env.set_variable("KEEP", "1");
        EXPECT_FALSE(env.load()) << path;
        EXPECT_EQ(env.get_variable("KEEP"), "1") << path;
    }
}

// Saving writes the map and not the old text: the comment is gone, b has its new value, a comes
// first although it was set last, and each value is quoted.
TEST_F(EnvFile, SavesSortedQuotedLinesOnly) {
    write("# a comment that is not kept\nb=old\n");
    envmanager env(path_);
    ASSERT_TRUE(env.load());
    env.set_variable("b", "1");
    env.set_variable("a", "x y");
    ASSERT_TRUE(env.save());
    EXPECT_EQ(read(), "a=\"x y\"\nb=\"1\"\n");
}

// Quotes inside a value come back unchanged because reading strips just the outer pair. The value
// neither starts nor ends with a quote, so storing it strips nothing either.
TEST_F(EnvFile, InnerQuotesSurviveSaveAndLoad) {
    envmanager env(path_);
    env.set_variable("Q", "say \"hi\" now");
    ASSERT_TRUE(env.save());
    envmanager again(path_);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.get_variable("Q"), "say \"hi\" now");
}

// The path is a directory, so the save has to report false and must not remove or replace what is
// there.
TEST_F(EnvFile, SaveReportsAFileItCannotWrite) {
    envmanager env(dir_);
    env.set_variable("A", "1");
    EXPECT_FALSE(env.save());
    EXPECT_TRUE(fs::is_directory(dir_));
}

// Store and lookup clean a name in the same way, so both spellings reach the one entry A. An
// unknown name yields an empty string, which a caller cannot tell from a variable stored empty.
TEST_F(EnvFile, NamesAreTrimmedAndDequotedOnLookupAndStore) {
    envmanager env(path_);
    env.set_variable("  \"A\" ", " \"v w\" ");
    EXPECT_EQ(env.get_variable(" \"A\" "), "v w");
    EXPECT_EQ(env.get_variable("A"), "v w");
    EXPECT_EQ(env.get_variable("B"), "");
}

// Expansion reads the process environment, which all tests in this program share, so the fixture
// sets its variables for each test and takes them out again.
class Expansion : public EnvFile {
  protected:
    void SetUp() override {
        // This override hides the base version, so it has to be called by hand or there would be
        // no directory for the test that writes a file.
        EnvFile::SetUp();
        setenv("VT_HOME", "/home/u", 1);
        // setenv stores the text as it is. VT_CHAIN really holds a reference, which gives the
        // tests nested, endless and growing expansions.
        setenv("VT_CHAIN", "$VT_HOME/sub", 1);
        setenv("VT_SELF", "$VT_SELF", 1);
        setenv("VT_GROW", "a$VT_GROW", 1);
        setenv("VT_DOLLAR", "$", 1);
        // These two could be inherited from the shell that runs the tests, and the cases that
        // expect an empty result need them absent.
        unsetenv("VT_HOMEx");
        unsetenv("VT_UNSET");
    }
    void TearDown() override {
        for (const char* name : {"VT_HOME", "VT_CHAIN", "VT_SELF", "VT_GROW", "VT_DOLLAR"}) {
            unsetenv(name);
        }
        EnvFile::TearDown();
    }
};

// An unbraced name takes as many name characters as follow, so $VT_HOMEx asks for VT_HOMEx and
// gives nothing. Between braces the whole text is the name, so :-default is no fallback. Replaced
// text is scanned again together with what follows: ${VT_DOLLAR}VT_HOME becomes $VT_HOME and then
// /home/u.
TEST_F(Expansion, ReplacesReferencesFromTheEnvironment) {
    const std::pair<std::string, std::string> cases[] = {
        {"$VT_HOME/x", "/home/u/x"},
        {"${VT_HOME}/x", "/home/u/x"},
        {"$VT_HOME$VT_HOME", "/home/u/home/u"},
        {"$VT_HOMEx", ""},
        {"a${VT_UNSET}b", "ab"},
        {"cost: $", "cost: $"},
        {"$-", "$-"},
        {"${}", "${}"},
        {"${VT_HOME", "${VT_HOME"},
        {"${VT_HOME:-default}", ""},
        {"$$VT_HOME", "$/home/u"},
        {"${VT_DOLLAR}VT_HOME", "/home/u"},
        {"$VT_CHAIN", "/home/u/sub"},
        {"no references", "no references"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(envmanager::expand_patterns(text), expected) << text;
    }
}

// In ${${VT_HOME} the first opening pairs with the only close, so the name is ${VT_HOME, which is
// not set, and the whole text vanishes. An opening with no close after it stays as text, yet a
// plain reference behind it is still replaced.
TEST_F(Expansion, EachBraceOpensOnlyUpToTheFirstCloseAfterIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"${VT_UNSET}x${VT_HOME}", "x/home/u"},
        {"${ ${ ${VT_HOME}", ""},
        {"${${VT_HOME}", ""},
        {"$${VT_HOME}", "$/home/u"},
        {"${}${VT_HOME}", "${}/home/u"},
        {"}${VT_HOME}}", "}/home/u}"},
        {"${a ${b $VT_HOME", "${a ${b /home/u"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(envmanager::expand_patterns(text), expected) << text;
    }
    std::string unclosed;
    // Looking for a close from each opening to the end of this text would pass over about 10^10
    // characters, so the case also shows up an expander whose cost grows with the square of the
    // input.
    for (int i = 0; i < 100000; ++i) {
        unclosed += "${";
    }
    EXPECT_EQ(envmanager::expand_patterns(unclosed + "$VT_HOME"), unclosed + "/home/u");
}

// Each substitution of VT_GROW adds one a and brings the reference back, so a hundred of them
// leave 100 letters and the last reference as plain text. Without the cap neither call would end.
TEST_F(Expansion, SelfReferenceStopsAfterAHundredSubstitutions) {
    EXPECT_EQ(envmanager::expand_patterns("$VT_SELF"), "$VT_SELF");
    EXPECT_EQ(envmanager::expand_patterns("$VT_GROW"), std::string(100, 'a') + "$VT_GROW");
}

// The file's own VT_UNSET=1 does not feed B, because loading leaves the process environment alone.
// get_variable returns the stored text with its reference intact; only the substituted calls
// expand it.
TEST_F(Expansion, ValuesComeFromTheEnvironmentNotTheFile) {
    write("VT_UNSET=1\nB=$VT_UNSET\nC=${VT_HOME}/c\n");
    envmanager env(path_);
    ASSERT_TRUE(env.load());
    EXPECT_EQ(env.get_variable_substituted("B"), "");
    EXPECT_EQ(env.get_variable("C"), "${VT_HOME}/c");
    // The stale entry shows that the call replaces the caller's map and does not add to it.
    vars out{{"stale", "x"}};
    env.get_all_variables_substituted(out);
    EXPECT_EQ(out, (vars{{"B", ""}, {"C", "/home/u/c"}, {"VT_UNSET", "1"}}));
}

}  // namespace
