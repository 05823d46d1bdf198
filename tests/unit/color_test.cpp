// NO_COLOR: which values turn colour off, and that a table without colour is the coloured one
// less its escape sequences, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "color.h"
#include "tableprint.h"

namespace velmora {
namespace {

// The other suites compare escape sequences; a NO_COLOR of the caller's must not fail them.
const bool kCallerNoColorDropped = (unsetenv("NO_COLOR"), true);

// Sets NO_COLOR (or removes it, for nullopt) for one test, and removes it again afterwards.
class NoColor : public testing::Test {
  protected:
    void TearDown() override { unsetenv("NO_COLOR"); }
    static void set(const std::optional<std::string>& value) {
        if (value) {
            setenv("NO_COLOR", value->c_str(), 1);
        } else {
            unsetenv("NO_COLOR");
        }
    }
};

TEST_F(NoColor, OnlyASetNonEmptyValueTurnsColourOff) {
    ASSERT_TRUE(kCallerNoColorDropped);
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "\x1b[1;31m"},
        {"", "\x1b[1;31m"},
        {"1", ""},
        {"0", ""},
        {"false", ""},
        {" ", ""},
    };
    for (const auto& [value, expected] : cases) {
        set(value);
        EXPECT_EQ(sgr("1;31"), expected) << value.value_or("(unset)");
        EXPECT_EQ(color_enabled(), !expected.empty()) << value.value_or("(unset)");
    }
}

TEST_F(NoColor, ATableIsTheColouredOneWithoutItsEscapes) {
    auto render = [] {
        tableprint table("Servers", false);
        table.add_row({"Name", "Health"});
        table.add_row({"alpha", ":tick: :cross:"});
        table.add_row({"beta", ":warning: :question:"});
        table.add_row({"gamma", ":info:"});
        return table.render();
    };
    set(std::nullopt);
    const std::string colored = render();
    set("1");
    const std::string plain = render();
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_EQ(plain, std::regex_replace(colored, std::regex("\x1b\\[[0-9;]*m"), ""));
    EXPECT_EQ(get_color_code(Red), "");
    EXPECT_EQ(process_cell("a:tick:b", ""), "a+b");
}

}  // namespace
}  // namespace velmora
