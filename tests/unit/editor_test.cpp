// Which editor is chosen, how its variable splits into words, and the argument vector that
// hands the file to it.
#include "editor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

using words = std::vector<std::string>;

TEST(SplitCommandWords, SplitsAtBlanksAndGroupsQuotesWithoutExpanding) {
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

TEST(ChooseEditor, TakesTheFirstVariableThatHoldsAWord) {
    using env = std::map<std::string, std::string>;
    const std::vector<std::pair<env, words>> cases = {
        {{}, {"nano", "-w"}},
        {{{"EDITOR", "vi"}}, {"vi"}},
        {{{"VISUAL", "vim -p"}, {"EDITOR", "vi"}}, {"vim", "-p"}},
        {{{"VELMORA_EDITOR", "code --wait"}, {"VISUAL", "vim"}, {"EDITOR", "vi"}},
         {"code", "--wait"}},
        {{{"VELMORA_EDITOR", ""}, {"VISUAL", "  "}, {"EDITOR", "vi"}}, {"vi"}},
        {{{"VELMORA_EDITOR", ""}, {"VISUAL", ""}, {"EDITOR", ""}}, {"nano", "-w"}},
        {{{"OTHER_EDITOR", "emacs"}}, {"nano", "-w"}},
    };
    for (const auto& [env_case, expected] : cases) {
        // Clang 14 cannot capture a structured binding.
        const env& variables = env_case;
        const auto lookup = [&variables](const char* name) -> const char* {
            const auto it = variables.find(name);
            return it == variables.end() ? nullptr : it->second.c_str();
        };
        std::string label;
        for (const auto& [name, value] : variables) {
            label += name + "=[" + value + "] ";
        }
        EXPECT_EQ(choose_editor(lookup), expected) << label;
    }
}

TEST(EditorArgv, KeepsThePathTheMessageAndTheWordsSeparateArguments) {
    const std::string path = "/cfg/servers/x $(touch y) \"q\"/server.env";
    const std::string message = "To apply your changes, run:\n   velmora install x `y`";
    const words argv = editor_argv({"code", "--wait"}, path, message);
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(words(argv.begin(), argv.begin() + 2), (words{"bash", "-c"}));
    EXPECT_EQ(words(argv.begin() + 3, argv.end()),
              (words{"velmora", message, "code", "--wait", path}));
    // The script is fixed text: nothing of the operator's reaches it.
    EXPECT_EQ(argv[2], editor_argv({"nano"}, "/other", "other")[2]);
    EXPECT_EQ(argv[2].find("code"), std::string::npos);
}

}  // namespace
}  // namespace velmora
