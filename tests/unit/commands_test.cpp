// Completion's first word comes from the command table: before `init` only the words that
// need no configuration, after it every fixed word a user types first.
#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using velmora::commands::completion_words;

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

TEST(CompletionWords, OnlyHelpAndInitWithoutConfiguration) {
    EXPECT_EQ(sorted(completion_words(false)), (std::vector<std::string>{"help", "init"}));
}

TEST(CompletionWords, EveryFixedFirstWordOnceConfigured) {
    EXPECT_EQ(
        sorted(completion_words(true)),
        (std::vector<std::string>{"create-server", "create-service", "create-template", "edit",
                                  "help", "init", "list", "server", "ssh", "templates"}));
}

}  // namespace
