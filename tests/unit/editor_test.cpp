// Which editor is chosen, how its variable splits into words, and the argument vector that
// hands the file to it.
#include "editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

using words = std::vector<std::string>;

// Follows an editor variable up to the command that opens a file: split_command_words cuts its
// text into words, choose_editor takes the first variable that yields a word or falls back on the
// system's programs, and editor_argv places that choice in a bash argument vector. Variables and
// program lookup are passed in as functions, so the tests depend on no real environment and start
// no editor.
TEST(SplitCommandWords, SplitsAtBlanksAndGroupsQuotesWithoutExpanding) {
    // A quoted empty string is a word of its own, as in "-a ''", and quoted parts that touch join
    // into one: 'it''s' gives its. Unfinished input is accepted: an open quote runs to the end,
    // and a last lone backslash stays.
    const std::vector<std::pair<std::string, words>> cases = {
        {"", {}},
        {"  \t ", {}},
        {"vim", {"vim"}},
        {"  code  --wait ", {"code", "--wait"}},
        {"emacsclient -t -a ''", {"emacsclient", "-t", "-a", ""}},
        {"'/opt/My Editor/ed' -w", {"/opt/My Editor/ed", "-w"}},
        {"\"/opt/My Editor/ed\" +1", {"/opt/My Editor/ed", "+1"}},
        {"/opt/My\\ Editor/ed", {"/opt/My Editor/ed"}},
        {"\"say \\\"hi\\\" \\\\ \\$x\"", {"say \"hi\" \\ \\$x"}},
        {"'it''s'", {"its"}},
        {"ed $HOME ~ `id` $(id) *", {"ed", "$HOME", "~", "`id`", "$(id)", "*"}},
        {"'unclosed quote", {"unclosed quote"}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(split_command_words(text), expected) << "[" << text << "]";
    }
}

TEST(ChooseEditor, TakesTheFirstVariableThatHoldsAWordThenTheSystemsChoice) {
    using env = std::map<std::string, std::string>;
    // The program's name follows, without its options: "vim -p" fails with "vim".
    const std::string chosen = "Could not start the editor: ";
    const std::string unset = "Could not start an editor: set VELMORA_EDITOR, VISUAL or EDITOR";
    const words debian = {"sensible-editor", "editor"};
    struct test_case {
        env variables;
        words on_path;
        words expected;
        std::string failure;
    };
    // Variables are tried in the order VELMORA_EDITOR, VISUAL, EDITOR, and a blank one is passed
    // over. After them comes sensible-editor, then editor, if found; "nano -w" is the last resort
    // and is chosen even when the lookup finds nothing.
    const std::vector<test_case> cases = {
        {{}, {}, {"nano", "-w"}, unset},
        {{}, debian, {"sensible-editor"}, unset},
        {{}, {"editor"}, {"editor"}, unset},
        {{{"EDITOR", "vi"}}, debian, {"vi"}, chosen + "vi"},
        {{{"VISUAL", "vim -p"}, {"EDITOR", "vi"}}, {}, {"vim", "-p"}, chosen + "vim"},
        {{{"VELMORA_EDITOR", "code --wait"}, {"VISUAL", "vim"}, {"EDITOR", "vi"}},
         {},
         {"code", "--wait"},
         chosen + "code"},
        {{{"VELMORA_EDITOR", ""}, {"VISUAL", "  "}, {"EDITOR", "vi"}}, {}, {"vi"}, chosen + "vi"},
        {{{"VELMORA_EDITOR", ""}, {"VISUAL", ""}, {"EDITOR", ""}}, {}, {"nano", "-w"}, unset},
        {{{"OTHER_EDITOR", "emacs"}}, {"editor"}, {"editor"}, unset},
    };
    for (const auto& c : cases) {
        // Behaves like getenv: null for a variable that is not there, and an empty string for one
        // set to nothing.
        const auto lookup = [&c](const char* name) -> const char* {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? nullptr : it->second.c_str();
        };
        const auto found = [&c](const std::string& program) {
            return std::find(c.on_path.begin(), c.on_path.end(), program) != c.on_path.end();
        };
        std::string label;
        for (const auto& [name, value] : c.variables) {
            label += name + "=[" + value + "] ";
        }
        const editor_choice choice = choose_editor(lookup, found);
        EXPECT_EQ(choice.words, c.expected) << label;
        EXPECT_EQ(choice.failure, c.failure) << label;
    }
}

TEST(EditorArgv, KeepsThePathTheMessageAndTheWordsSeparateArguments) {
    // The blank, the command substitution and the quotes would each break or run something if the
    // path were pasted into shell text.
    const std::string path = "/cfg/servers/x $(touch y) \"q\"/server.env";
    const std::string message = "To apply your changes, run:\n   velmora install x `y`";
    const editor_choice code{{"code", "--wait"}, "Could not start the editor: code"};
    const words argv = editor_argv(code, path, message);
    // Fatal if wrong, because the lines below index and slice the vector.
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(words(argv.begin(), argv.begin() + 2), (words{"bash", "-c"}));
    // bash -c takes the first argument after the script as $0, here "velmora". So the message is
    // $1, the failure text $2, and the editor's words start at $3 with the path last.
    EXPECT_EQ(words(argv.begin() + 3, argv.end()),
              (words{"velmora", message, code.failure, "code", "--wait", path}));
    // The script is fixed text: nothing of the operator's reaches it.
    EXPECT_EQ(argv[2], editor_argv({{"nano"}, "x"}, "/other", "other")[2]);
    EXPECT_EQ(argv[2].find("code"), std::string::npos);
}

}  // namespace
}  // namespace velmora
