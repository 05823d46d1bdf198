// The Base64-wrapped remote line, the joining of several into one and the reader that takes a
// line from standard input; all are also run by a real shell here, and on real servers in
// tests/e2e/remote.bats and tests/e2e/secrets.bats.
#include "remote_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base64.h"
#include "process.h"
#include "text.h"

namespace fs = std::filesystem;

namespace velmora {
namespace {

std::string pipe_of(const std::string& text) {
    return "bash <(echo " + base64_encode(text) + " | base64 -d)";
}

std::string printed_pipe_of(const std::string& text) {
    return "echo " + base64_encode(text) + " | base64 -d | bash";
}

// Runs `line` as a server does: a plain POSIX login shell is given the fixed reader, and the
// line (then `more`) on standard input; returns its exit status.
int run_locally(const std::string& line, std::string& out, const std::string& more = "") {
    child_streams streams;
    streams.capture = &out;
    streams.input = carried_line(line) + more;
    return run_program({"sh", "-c", kLineReader}, streams);
}

TEST(SafeCommandTest, ACommandAloneIsOnlyTheEncodedText) {
    EXPECT_EQ(sCommand("ls -l | wc -l").construct_safecmd(), pipe_of("ls -l | wc -l"));
    // The command text is sent as it is, outer blanks included.
    EXPECT_EQ(sCommand("  x  ").construct_safecmd(), pipe_of("  x  "));
}

TEST(SafeCommandTest, VariablesComeFirstInNameOrderAndTheDirectoryIsQuoted) {
    const sCommand cmd("/srv/app", "run", {{"B", "2"}, {"A", "1"}});
    EXPECT_EQ(cmd.construct_safecmd(), "cd \"/srv/app\" && " + pipe_of("A=\"1\" B=\"2\" run"));
}

TEST(SafeCommandTest, AQuotedValueWithOuterBlanksIsNotQuotedTwice) {
    const sCommand cmd("", "run", {{"V", "  \"x y\"  "}});
    EXPECT_EQ(cmd.construct_safecmd(), pipe_of("V=\"x y\" run"));
}

TEST(SafeCommandTest, ValuesKeepTheirExpandingQuotes) {
    const sCommand cmd("", "run", {{"B", "$A/sub"}, {"A", "/base"}});
    EXPECT_EQ(cmd.construct_safecmd(), pipe_of("A=\"/base\" B=\"$A/sub\" run"));
}

TEST(SafeCommandTest, AHostileDirectoryStaysInsideItsQuotes) {
    const sCommand cmd("/x/\"$(id)`id`\\", "run", {});
    EXPECT_EQ(cmd.construct_safecmd(), "cd \"/x/\\\"\\$(id)\\`id\\`\\\\\" && " + pipe_of("run"));
}

TEST(SafeCommandTest, MakesafecmdTrimsAndUnquotesItsText) {
    EXPECT_EQ(makesafecmd("  \"echo hi\"  "), printed_pipe_of("echo hi"));
    EXPECT_EQ(makesafecmd("echo \"a\" \"b\""), printed_pipe_of("echo \"a\" \"b\""));
    EXPECT_EQ(makesafecmd("x"), "echo eA== | base64 -d | bash");
}

// On a real shell: the line decodes, changes directory and sees the variables, whatever the
// directory's name holds.
TEST(SafeCommandTest, TheLineRunsInItsDirectoryWithItsVariables) {
    char pattern[] = "/tmp/velmora-safecmd.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/we ird\"$(touch canary)`touch canary`\\";
    fs::create_directories(dir);
    const sCommand cmd(dir, "sh -c 'printf \"%s|%s|\" \"$B\" \"${PWD##*/}\"; exit 3'",
                       {{"A", "one"}, {"B", "$A two"}});
    std::string out = "kept:";
    EXPECT_EQ(run_locally(cmd.construct_safecmd(), out), 3);
    EXPECT_EQ(out, "kept:one two|we ird\"$(touch canary)`touch canary`\\|");
    std::string none;
    EXPECT_EQ(run_locally(sCommand(dir, "test -d .", {}).construct_safecmd(), none), 0);
    EXPECT_FALSE(fs::exists(std::string(pattern) + "/canary"));
    EXPECT_FALSE(fs::exists(dir + "/canary"));
    fs::remove_all(pattern);
}

// A step of a joined line is the plain command in a subshell; only a command with variables
// keeps its own encoded bash, which expands the values as the line run alone does.
TEST(SafeCommandTest, AStepIsASubshellUnlessItHasVariables) {
    struct Case {
        sCommand cmd;
        std::string step;
    };
    const Case cases[] = {
        {sCommand("test -d \"/srv\""), "( test -d \"/srv\" )"},
        {sCommand("/srv/app", "run", {}), "( cd \"/srv/app\" && run )"},
        {sCommand("/x/\"$(id)`id`\\", "run", {}), "( cd \"/x/\\\"\\$(id)\\`id\\`\\\\\" && run )"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cmd.construct_step(), c.step);
    }
    const sCommand with_variables("/srv/app", "run", {{"A", "$HOME/x"}});
    EXPECT_EQ(with_variables.construct_step(), with_variables.construct_safecmd());
}

// On a real shell: a step's exit ends only the step, and its directory and shell options stay
// its own, as when it ran in a bash of its own; a hostile directory stays one name.
TEST(SafeCommandTest, AStepKeepsItsExitDirectoryAndOptionsToItself) {
    char pattern[] = "/tmp/velmora-step.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/we ird\"$(touch canary)`touch canary`\\";
    fs::create_directories(dir);
    const std::string line =
        sCommand(dir, "set -C; printf '%s|' \"${PWD##*/}\"; exit 3", {}).construct_step() +
        "; printf '%s|%s|' $? \"$PWD\"; : > " + shell_quote(dir + "/f") + "; : > " +
        shell_quote(dir + "/f") + " && " + sCommand("exit 5").construct_step();
    std::string out;
    EXPECT_EQ(run_locally(line, out), 5);
    EXPECT_EQ(out,
              "we ird\"$(touch canary)`touch canary`\\|3|" + fs::current_path().string() + "|");
    EXPECT_FALSE(fs::exists(std::string(pattern) + "/canary"));
    EXPECT_FALSE(fs::exists(dir + "/canary"));
    fs::remove_all(pattern);
}

// On a real shell: the printing step gives back every byte of its text, on the stream asked
// for, whatever the text holds; no text prints nothing.
TEST(SafeCommandTest, APrintingStepPrintsItsTextAsItIs) {
    const std::string texts[] = {
        "plain line\n",
        "\"$(touch canary)\" `touch canary` $HOME ${X:-y} \\ \\\\ \\n '%s %d' -n\n",
        "no newline at the end \\",
        "two\nlines\n\n",
        "\x1b[32m\u2713\x1b[0m healthy \u00e9\t!\n",
    };
    for (const std::string& text : texts) {
        for (const bool to_stderr : {false, true}) {
            std::string out;
            // Only the stream asked for reaches the capture.
            const std::string line = "{ " + printing_step(text, to_stderr) + "; } " +
                                     (to_stderr ? ">" : "2>") + "/dev/null";
            EXPECT_EQ(run_locally(line, out), 0) << line;
            EXPECT_EQ(out, text) << line;
        }
    }
    EXPECT_FALSE(fs::exists("canary"));
    EXPECT_EQ(printing_step(""), "");
}

// The reader takes exactly its line: what follows on standard input is the command's, down
// to nested lines, and its end too; nothing of the line reaches an argument list.
TEST(LineReaderTest, WhatFollowsTheLineIsTheCommandsStandardInput) {
    const std::string script =
        "IFS= read -r a; IFS= read -r b; read -r c || echo \"[$a][$b] end\"; exit 4";
    const std::string nested =
        sCommand("/", sCommand(script).construct_safecmd(), {{"V", "x"}}).construct_safecmd();
    for (const std::string& line : {script, sCommand(script).construct_safecmd(), nested}) {
        std::string out;
        EXPECT_EQ(run_locally(line, out, " first  line\\\nsecond\n"), 4) << line;
        EXPECT_EQ(out, "[ first  line\\][second] end\n") << line;
    }
    EXPECT_EQ(std::string(kLineReader).find_first_of("\n\\"), std::string::npos);
    // The reader that a running bash is given is the same text.
    EXPECT_EQ(std::string(kLineReader), std::string("exec bash -c '") + kLineReaderScript + "'");
    EXPECT_EQ(carried_line("a\nb"), base64_encode("a\nb") + "\n");
}

TEST(LineReaderTest, NoLineIsAFailureAndRunsNothing) {
    child_streams none;
    none.null_stdin = true;
    EXPECT_EQ(run_program({"sh", "-c", kLineReader}, none), 1);
    std::string out;
    child_streams partial;
    partial.capture = &out;
    partial.input = base64_encode("echo ran");
    EXPECT_EQ(run_program({"sh", "-c", kLineReader}, partial), 1);
    EXPECT_EQ(out, "");
}

// The three shapes the program sends: required steps with their own statuses, a chain that
// keeps the failing step's status, and required steps before a last one that decides.
TEST(JoinedStepsTest, EachStepIsJoinedByWhatItsFailureMeans) {
    EXPECT_EQ(joined_steps().require("A", 1).require("B", 2).line(), "A || exit 1; B || exit 2");
    EXPECT_EQ(joined_steps().then("A").then("B").then("C").line(), "A && B && C");
    EXPECT_EQ(joined_steps().require("A", 2).require("B", 4).finally("C", 1).line(),
              "A || exit 2; B || exit 4; C && exit 0; exit 1");
    EXPECT_EQ(joined_steps().require("A", 5).then("B").then("C").finally("D", 3).line(),
              "A || exit 5; B && C && D && exit 0; exit 3");
    EXPECT_EQ(joined_steps().then("A").line(), "A");
    EXPECT_EQ(joined_steps().line(), "");
}

// On a real shell: the status says which step failed, and no step after it runs.
TEST(JoinedStepsTest, TheStatusNamesTheFirstStepThatFailed) {
    const auto step = [](const std::string& word, bool ok) {
        return sCommand("printf " + word + "; " + (ok ? "true" : "false")).construct_safecmd();
    };
    struct Case {
        bool first, second, last;
        int status;
        const char* printed;
    };
    const Case cases[] = {
        {true, true, true, 0, "abc"},
        {false, true, true, 2, "a"},
        {true, false, true, 4, "ab"},
        {true, true, false, 1, "abc"},
    };
    for (const Case& c : cases) {
        const std::string line = joined_steps()
                                     .require(step("a", c.first), 2)
                                     .require(step("b", c.second), 4)
                                     .finally(step("c", c.last), 1)
                                     .line();
        std::string out;
        EXPECT_EQ(run_locally(line, out), c.status) << c.printed;
        EXPECT_EQ(out, c.printed);
        std::string chained;
        const std::string chain = joined_steps()
                                      .then(step("a", c.first))
                                      .then(step("b", c.second))
                                      .then(step("c", c.last))
                                      .line();
        EXPECT_EQ(run_locally(chain, chained), c.status == 0 ? 0 : 1) << c.printed;
        EXPECT_EQ(chained, c.printed);
    }
}

}  // namespace
}  // namespace velmora
