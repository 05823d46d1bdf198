// The command table as the dispatch, the template-command path and completion read it: the
// phase of each command line, which lines run as template commands, the operand errors in
// the order a user meets them, what completion offers at each operand, and the words of
// the first position.
#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace velmora;

args_t line_of(std::vector<std::string> words) {
    words.insert(words.begin(), "velmora");
    return words;
}

const command_row& row_of(const args_t& args) {
    return find_row(commands::table(), args);
}

std::string describe(const args_t& args) {
    std::string text;
    for (const std::string& word : args) {
        text += "[" + word + "]";
    }
    return text;
}

TEST(CommandTable, EachLineRunsInItsPhase) {
    struct phase_case {
        std::vector<std::string> words;
        phase expected;
    };
    const phase_case cases[] = {
        {{"hash", "/x"}, phase::early},
        {{"hash"}, phase::early},
        {{"makesafecmd", "true"}, phase::early},
        {{"version"}, phase::early},
        {{"--version"}, phase::early},
        {{"-V", "extra"}, phase::early},
        {{"assert"}, phase::early},
        {{}, phase::loaded},
        {{"help", "extra"}, phase::loaded},
        {{"halp"}, phase::loaded},
        {{"autocomplete", "install"}, phase::loaded},
        {{"init", "dir"}, phase::loaded},
        {{"edit"}, phase::loaded},
        {{"edit", "alpha"}, phase::configured},
        {{"edit", "alpha", "web"}, phase::configured},
        {{"server"}, phase::configured},
        {{"templates"}, phase::configured},
        {{"create-server", "alpha"}, phase::configured},
        {{"restore", "a", "b", "c"}, phase::configured},
        {{"install", "alpha"}, phase::configured},
        {{"frobnicate"}, phase::configured},
        {{""}, phase::configured},
        {{"Version"}, phase::configured},
    };
    for (const auto& [words, expected] : cases) {
        const args_t args = line_of(words);
        EXPECT_EQ(phase_of(row_of(args), args), expected) << describe(args);
    }
}

TEST(CommandTable, TemplateCommandsAndTheWordsTheyRunAs) {
    struct template_case {
        std::vector<std::string> words;
        std::optional<std::string> runs_as;  // nullopt: the row's own handler runs it
    };
    const template_case cases[] = {
        {{"install", "alpha"}, "install"},
        {{"frobnicate"}, "frobnicate"},
        {{"_allservicesstatus", "alpha"}, "_allservicesstatus"},
        {{"list", "alpha"}, std::nullopt},
        {{"list", "alpha", "web"}, "logs"},
        {{"view", "alpha", "web"}, "logs"},
        {{"ssh", "alpha"}, std::nullopt},
        {{"ssh", "alpha", "web", "more"}, "ssh"},
        {{"edit", "alpha"}, std::nullopt},
        {{"edit", "alpha", "web"}, "edit"},
        {{"backup", "alpha", "web"}, std::nullopt},
        {{"templates", "alpha", "web"}, std::nullopt},
    };
    for (const auto& [words, runs_as] : cases) {
        const args_t args = line_of(words);
        const command_row& row = row_of(args);
        ASSERT_EQ(runs_as_template(row, args), runs_as.has_value()) << describe(args);
        if (runs_as) {
            EXPECT_EQ(template_word_of(row, args), *runs_as) << describe(args);
        }
    }
}

TEST(CommandTable, TheTemplatePathTakesItsOwnWordsWithoutATemplate) {
    EXPECT_EQ(template_words(commands::table()),
              (std::set<std::string>{"_allservicesstatus", "edit", "ssh"}));
}

struct checked {
    bool ok;
    std::string err;
};

// Checks the operands as the dispatch does before anything runs: all of them for a row's
// handler, the count alone for a template command (whose names wait for its word).
checked check(const args_t& args) {
    const command_row& row = row_of(args);
    testing::internal::CaptureStderr();
    const bool ok =
        runs_as_template(row, args) ? count_fits(row.operands, args) : operands_ok(row, args);
    return {ok, testing::internal::GetCapturedStderr()};
}

TEST(CommandTable, OperandErrorsComeInTheOrderAUserMeetsThem) {
    struct operand_case {
        std::vector<std::string> words;
        std::string err;  // "" when the operands pass
    };
    const std::string restore_few =
        "Error: restore requires a target server, target service the backup file to restore\n";
    const std::string service_few =
        "Error: not enough arguments.\nvelmora create-service server template service\n";
    const operand_case cases[] = {
        // Too few to read comes before any name.
        {{"restore", "a/b"}, restore_few},
        {{"backup"}, "Error: backup requires a target server and target service to back up\n"},
        {{"ssh"}, "Error: ssh requires a server name and optionally service name\n"},
        {{"create-service", "", "../t", "web"}, service_few},
        {{"create-service", "alpha", "web"}, service_few},
        {{"create-template", ""}, "Error: create-template requires a template name\n"},
        {{"create-server"}, "Error: create-server requires a server name\n"},
        {{"init", ""}, "Error: init command requires a directory argument\n"},
        // Too many comes before any name, and stands without "Error: ".
        {{"server", "a/b", "c", "d"}, "velmora server: too many arguments\n"},
        // Each kind names itself; the first bad name is the one reported.
        {{"server", "a/b"}, "Error: Invalid server name: a/b\n"},
        {{"edit", ".."}, "Error: Invalid server name: ..\n"},
        {{"ssh", "."}, "Error: Invalid server name: .\n"},
        {{"create-server", "a\x7f"}, "Error: Invalid server name: a\x7f\n"},
        {{"create-template", "x/y"}, "Error: Invalid template name: x/y\n"},
        {{"create-service", "alpha", "t\n", "../s"}, "Error: Invalid template name: t\n\n"},
        {{"create-service", "alpha", "t", "../s"}, "Error: Invalid service name: ../s\n"},
        {{"backup", "alpha", "a/b"}, "Error: Invalid service name: a/b\n"},
        {{"restore", "a/b", "db"}, "Error: Invalid server name: a/b\n"},
        {{"restore", "alpha", "db", "../x.tgz"}, "Error: Invalid backup file name: ../x.tgz\n"},
        // A server alone backs up each of its services; restore without a file lists them.
        {{"backup", ".."}, "Error: Invalid server name: ..\n"},
        {{"backups", "alpha"}, ""},
        {{"restore", "alpha", "db"}, ""},
        // A path or a text is taken as it is; an empty name is left to the count.
        {{"init", "../some/dir"}, ""},
        {{"hash", "../x"}, ""},
        {{"makesafecmd", "a/b; c"}, ""},
        {{"ssh", ""}, ""},
        {{"server", ""}, ""},
        {{"restore", "alpha", "db", ""}, ""},
        {{"backup", "alpha", "db", "../ignored"}, ""},
        {{"create-service", "alpha", "t", "s", "../ignored"}, ""},
        // A template command's names wait for its word; only the count is checked here.
        {{"list", "a/b", "../c"}, ""},
        {{"frobnicate", "a/b"}, ""},
    };
    for (const auto& [words, err] : cases) {
        const args_t args = line_of(words);
        const checked got = check(args);
        EXPECT_EQ(got.ok, err.empty()) << describe(args);
        EXPECT_EQ(got.err, err) << describe(args);
    }
}

TEST(CommandTable, JsonFormsBelongToTheServerWords) {
    for (const std::string word : {"server", "servers", "list", "view"}) {
        const command_row& row = row_of(line_of({word}));
        EXPECT_NE(row.json.run, nullptr) << word;
        EXPECT_EQ(row.json.max, 1U) << word;
    }
    for (const std::string word : {"help", "edit", "templates", "install", "hash", "restore"}) {
        EXPECT_EQ(row_of(line_of({word})).json.run, nullptr) << word;
    }
}

TEST(CommandTable, CompletionOffersWhatEachOperandNames) {
    using kind = operand_kind;
    struct offer_case {
        std::string word;
        std::size_t position;
        std::optional<kind> offered;
    };
    const offer_case cases[] = {
        // What an operand names that exists.
        {"server", 0, kind::server},
        {"list", 1, kind::service},
        {"backup", 1, kind::service},
        {"restore", 2, kind::backup_file},
        {"create-service", 0, kind::server},
        {"create-service", 1, kind::template_name},
        // A new name, a path or an ignored word is offered as a template command's operand.
        {"create-service", 2, std::nullopt},
        {"create-template", 0, kind::server},
        {"create-server", 1, kind::service},
        {"init", 0, kind::server},
        {"help", 1, kind::service},
        {"version", 0, kind::server},
        {"install", 0, kind::server},
        {"frobnicate", 1, kind::service},
        {"server", 2, std::nullopt},
        {"restore", 3, std::nullopt},
        // A command that takes no operand.
        {"templates", 0, std::nullopt},
        {"templates", 1, std::nullopt},
    };
    for (const auto& [word, position, offered] : cases) {
        EXPECT_EQ(offered_kind(find_word(commands::table(), word), position), offered)
            << word << " " << position;
    }
}

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

TEST(CompletionWords, OnlyHelpAndInitWithoutConfiguration) {
    EXPECT_EQ(sorted(completion_words(commands::table(), false)),
              (std::vector<std::string>{"help", "init"}));
}

TEST(CompletionWords, EveryFixedFirstWordOnceConfigured) {
    EXPECT_EQ(
        sorted(completion_words(commands::table(), true)),
        (std::vector<std::string>{"create-server", "create-service", "create-template", "edit",
                                  "help", "init", "list", "server", "ssh", "templates"}));
}

}  // namespace

namespace {

TEST(CommandOptions, TakenOutOfTheLineUpToALoneDoubleDash) {
    struct option_case {
        std::vector<std::string> words;
        bool ok;
        std::vector<std::string> left;
        option_values options;
        std::optional<std::size_t> after;
    };
    const option_case cases[] = {
        {{"install", "a", "--diff", "b"}, true, {"install", "a", "b"}, {{"--diff", ""}}, {}},
        {{"install", "--parallel", "4", "a"}, true, {"install", "a"}, {{"--parallel", "4"}}, {}},
        {{"install", "a", "--serial=2"}, true, {"install", "a"}, {{"--serial", "2"}}, {}},
        {{"install", "a", "--", "--diff"}, true, {"install", "a", "--diff"}, {}, 3},
        {{"install", "--diff", "--", "a", "--", "b"},
         true,
         {"install", "a", "--", "b"},
         {{"--diff", ""}},
         2},
        {{"install", "-x", "a"}, true, {"install", "-x", "a"}, {}, {}},
        {{"install", "a", "--dry-run"}, false, {}, {}, {}},
        {{"install", "a", "--diff=1"}, false, {}, {}, {}},
        {{"install", "a", "--parallel"}, false, {}, {}, {}},
        {{"install", "a", "--parallel", "--diff"}, false, {}, {}, {}},
        {{"templates", "--diff"}, false, {}, {}, {}},
        {{"templates", "--help"}, true, {"templates"}, {{"--help", ""}}, {}},
        {{"list", "--json"}, true, {"list"}, {{"--json", ""}}, {}},
    };
    for (const auto& c : cases) {
        command_line line{line_of(c.words), {}};
        testing::internal::CaptureStderr();
        const bool ok = take_options(row_of(line.args), line);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ok, c.ok) << describe(line_of(c.words)) << err;
        if (!ok) {
            EXPECT_EQ(err.rfind("Error: ", 0), 0U) << err;
            continue;
        }
        EXPECT_EQ(line.args, line_of(c.left)) << describe(line_of(c.words));
        EXPECT_EQ(line.options, c.options) << describe(line_of(c.words));
        EXPECT_EQ(line.after_options, c.after) << describe(line_of(c.words));
    }
}

// Every row a user can type has what its usage prints; the completion protocol takes the
// line as typed and has none.
TEST(CommandOptions, EveryTypedRowHasAUsage) {
    for (const command_row& row : commands::table()) {
        const std::string word = row.words.empty() ? "" : std::string(row.words.front());
        EXPECT_EQ(row.summary.empty(), row.raw) << word;
        const std::vector<option_row> options = options_of(row);
        ASSERT_FALSE(options.empty());
        EXPECT_EQ(options.back().name, kHelpOption) << word;
    }
}

}  // namespace
