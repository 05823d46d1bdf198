// NO_COLOR: which values turn colour off, and that a table without colour is the coloured one
// less its escape sequences, byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <tuple>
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

// The mode decides only where NO_COLOR does not: auto follows whether standard output is a
// terminal (never, under the test runner's pipe or file).
TEST_F(NoColor, TheModeDecidesUnlessNoColorIsSet) {
    const bool stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
    const std::vector<std::tuple<color_mode, std::optional<std::string>, bool>> cases = {
        {color_mode::always, std::nullopt, true},
        {color_mode::always, "1", false},
        {color_mode::automatic, std::nullopt, stdout_is_terminal},
        {color_mode::automatic, "1", false},
        {color_mode::never, std::nullopt, false},
        {color_mode::never, "", false},
    };
    for (const auto& [mode, no_color, expected] : cases) {
        set_color_mode(mode);
        set(no_color);
        EXPECT_EQ(color_enabled(), expected) << static_cast<int>(mode);
    }
    set_color_mode(color_mode::always);
}

TEST(ColorMode, OnlyTheThreeWordsAreModes) {
    EXPECT_EQ(parse_color_mode("always"), color_mode::always);
    EXPECT_EQ(parse_color_mode("auto"), color_mode::automatic);
    EXPECT_EQ(parse_color_mode("never"), color_mode::never);
    for (const char* bad : {"", "Always", "yes", "auto ", "1"}) {
        EXPECT_EQ(parse_color_mode(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace velmora
