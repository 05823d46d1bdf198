// Whole rendered tables, escape sequences included, and the markup and width helpers.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tableprint.h"

namespace {

const std::string G = "\x1b[90m";        // borders
const std::string W = "\x1b[1;37m";      // title
const std::string C = "\x1b[1;36m";      // header
const std::string O = "\x1b[38;5;142m";  // odd data rows
const std::string L = "\x1b[38;5;250m";  // even data rows
const std::string R = "\x1b[0m";         // reset
const std::string GREEN = "\x1b[1;32m";
const std::string RED = "\x1b[1;31m";

// Removes colour sequences only, so layout can be compared without them.
std::string strip_escapes(const std::string& s) {
    return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
}

// The first row added becomes the header; the later ones are data rows with alternating colours.
tableprint demo_table(bool compact) {
    tableprint table("Demo", compact);
    table.add_row({"Name", "Port"});
    table.add_row({"a", "80"});
    table.add_row({"bbb", "443"});
    return table;
}

TEST(TablePrint, DemoTableWithEscapes) {
    // Both columns are 6 wide, the longest cell plus a blank on each side, so the title gets 6 + 1
    // + 6 = 13. "Demo" leaves 9 blanks, 4 before it and 5 after. The header colour is written
    // twice before the second header cell, and that is part of the expected bytes. Grey stays on
    // between cells and across line ends, until the final reset.
    const std::string expected = G + "+-------------+\n" + "|" + W + "    Demo     " + R + G +
                                 "|\n" + "+-------------+\n" + "|" + C + " Name " + R + G + "|" +
                                 C + C + " Port " + R + G + "|\n" + "+------+------+\n" + "|" + O +
                                 " a    " + R + G + "|" + O + " 80   " + R + G + "|\n" +
                                 "+------+------+\n" + "|" + L + " bbb  " + R + G + "|" + L +
                                 " 443  " + R + G + "|\n" + "+------+------+" + R + "\n";
    EXPECT_EQ(demo_table(false).render(), expected);
}

TEST(TablePrint, DemoTableDrawing) {
    EXPECT_EQ(strip_escapes(demo_table(false).render()),
              "+-------------+\n"
              "|    Demo     |\n"
              "+-------------+\n"
              "| Name | Port |\n"
              "+------+------+\n"
              "| a    | 80   |\n"
              "+------+------+\n"
              "| bbb  | 443  |\n"
              "+------+------+\n");
}

TEST(TablePrint, CompactLeavesOutInnerRules) {
    // Compact drops the rule under the header and those between data rows, but keeps the ones
    // around the title and the closing one.
    EXPECT_EQ(strip_escapes(demo_table(true).render()),
              "+-------------+\n"
              "|    Demo     |\n"
              "+-------------+\n"
              "| Name | Port |\n"
              "| a    | 80   |\n"
              "| bbb  | 443  |\n"
              "+------+------+\n");
}

TEST(TablePrint, NoRowsPrintsNothingNotEvenTheTitle) {
    tableprint table("Title", false);
    EXPECT_EQ(table.render(), "");
}

TEST(TablePrint, HeaderOnlyWithoutTitle) {
    tableprint table("", false);
    table.add_row({"Host"});
    // Without compact, the rule under the header and the closing rule both appear, even with no
    // data between them; compact leaves only the closing one.
    EXPECT_EQ(table.render(), G + "+------+\n" + "|" + C + " Host " + R + G + "|\n" + "+------+\n" +
                                  "+------+" + R + "\n");
    tableprint compact("", true);
    compact.add_row({"Host"});
    EXPECT_EQ(compact.render(),
              G + "+------+\n" + "|" + C + " Host " + R + G + "|\n" + "+------+" + R + "\n");
}

TEST(TablePrint, UntitledTableStartsWithAJointRule) {
    tableprint table("", true);
    table.add_row({"A", "B"});
    // A titled table opens with an unbroken rule because the title spans all columns. Without a
    // title the first rule already carries the column joints.
    EXPECT_EQ(strip_escapes(table.render()), "+---+---+\n| A | B |\n+---+---+\n");
}

TEST(TablePrint, CellsAreTrimmedOfBlanksAndTabs) {
    tableprint table("", true);
    table.add_row({"H"});
    table.add_row({"  web  \t"});
    table.add_row({" \t "});
    // "web" is 3 wide after trimming, so the column is 5. The cell of blanks becomes empty but
    // still gets its padding and row colour.
    EXPECT_EQ(table.render(), G + "+-----+\n" + "|" + C + "  H  " + R + G + "|\n" + "|" + O +
                                  " web " + R + G + "|\n" + "|" + L + "     " + R + G + "|\n" +
                                  "+-----+" + R + "\n");
}

TEST(TablePrint, MarkupIsExpandedAndTheRowColourResumes) {
    tableprint table("", true);
    table.add_row({"State"});
    table.add_row({":tick: ok"});
    table.add_row({":tick::cross:"});
    // The row colour is written again after each symbol, or the symbol's colour would run on into
    // the rest of the cell. Widths count the symbol, not the word: ":tick: ok" is 4 wide and gets
    // 2 blanks after it in a column of 7.
    EXPECT_EQ(table.render(), G + "+-------+\n" + "|" + C + " State " + R + G + "|\n" + "|" + O +
                                  " " + GREEN + "+" + O + " ok  " + R + G + "|\n" + "|" + L + " " +
                                  GREEN + "+" + L + RED + "x" + L + "    " + R + G + "|\n" +
                                  "+-------+" + R + "\n");
}

TEST(TablePrint, WidestCellHasOneSpaceEachSideAndDrivesTheColumn) {
    tableprint table("", true);
    table.add_row({"N"});
    table.add_row({"alpha"});
    table.add_row({"b"});
    EXPECT_EQ(strip_escapes(table.render()),
              "+-------+\n"
              "|   N   |\n"
              "| alpha |\n"
              "| b     |\n"
              "+-------+\n");
}

TEST(TablePrint, DataCellsCountCodePointsHeadersCountBytes) {
    tableprint table("", true);
    table.add_row({"\xc3\xa9t\xc3\xa9", "x"});  // "été": 5 bytes, 3 code points
    table.add_row({"ab", "\xc3\xa9t\xc3\xa9"});
    // The header's 5 bytes make the first column 5 + 2 = 7 wide, while only 3 characters show,
    // leaving 2 blanks on each side. The same word as data counts as 3, so the second column is 5.
    EXPECT_EQ(strip_escapes(table.render()),
              "+-------+-----+\n"
              "|  \xc3\xa9t\xc3\xa9  |  x  |\n"
              "| ab    | \xc3\xa9t\xc3\xa9 |\n"
              "+-------+-----+\n");
}

TEST(TablePrint, ShortRowsEmptyRowsAndExtraCells) {
    tableprint table("", true);
    table.add_row({"A", "B"});
    table.add_row({"only"});
    table.add_row({});
    table.add_row({"1", "2", "an extra cell the header has no column for"});
    // A short row ends after its last cell, and an empty one is a lone border. Cells beyond the
    // header's columns are dropped and widen nothing.
    EXPECT_EQ(strip_escapes(table.render()),
              "+------+---+\n"
              "|  A   | B |\n"
              "| only |\n"
              "|\n"
              "| 1    | 2 |\n"
              "+------+---+\n");
}

TEST(TablePrint, TitleWiderThanTheTableRunsPastTheBox) {
    tableprint table("A long title", false);
    table.add_row({"X"});
    // The title is neither cut nor allowed to widen the box: 12 characters stand over a column of
    // 3.
    EXPECT_EQ(table.render(), G + "+---+\n" + "|" + W + "A long title" + R + G + "|\n" + "+---+\n" +
                                  "|" + C + " X " + R + G + "|\n" + "+---+\n" + "+---+" + R + "\n");
}

TEST(TablePrint, SetTitleReplacesTheTitle) {
    tableprint table("old", true);
    table.set_title("");
    table.add_row({"A"});
    EXPECT_EQ(strip_escapes(table.render()), "+---+\n| A |\n+---+\n");
}

TEST(TablePrint, PrintWritesTheRenderedTableEachTime) {
    const tableprint table = demo_table(false);
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    table.print();
    table.print();
    // The old buffer must go back before captured is destroyed, or std::cout would keep writing to
    // a dead stream buffer.
    std::cout.rdbuf(old);
    EXPECT_EQ(captured.str(), table.render() + table.render());
}

TEST(TablePrint, ColorCodes) {
    // Values outside 0 to 10, here 11 and -1, fall back to the plain reset.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "\x1b[0m"},    {1, "\x1b[1;31m"},     {2, "\x1b[1;32m"},      {3, "\x1b[1;33m"},
        {4, "\x1b[1;34m"}, {5, "\x1b[1;35m"},     {6, "\x1b[1;36m"},      {7, "\x1b[1;37m"},
        {8, "\x1b[90m"},   {9, "\x1b[38;5;142m"}, {10, "\x1b[38;5;250m"}, {11, "\x1b[0m"},
        {-1, "\x1b[0m"},
    };
    for (const auto& [value, code] : cases) {
        EXPECT_EQ(get_color_code(static_cast<kTextColors>(value)), code) << value;
    }
}

TEST(TablePrint, VisibleLength) {
    // Each known word counts as one character, so the row of eight words gives 8. In "::tick:" the
    // first colon is plain text, giving 2. Unclosed or unknown words count in full, and so does a
    // raw escape sequence, which would upset the padding of a cell that holds one.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0},
        {"plain", 5},
        {":tick: ok", 4},
        {":tick::cross:", 2},
        {":greycross::greytick::question::info::warning::error::check::x:", 8},
        {":tick", 5},
        {"::tick:", 2},
        {":unknown:", 9},
        {"\xc3\xa9", 1},
        {"\xe2\x9c\x93 :x:", 3},
        {"\x1b[1m", 4},
    };
    for (const auto& [text, length] : cases) {
        EXPECT_EQ(get_visible_length(text), length) << text;
    }
}

TEST(TablePrint, ProcessCellExpandsEveryWordWithItsColour) {
    // The second argument is written after each symbol to bring back the surrounding colour; the
    // text before the first symbol gets no colour of its own.
    EXPECT_EQ(process_cell("a:warning:b:info:", "<r>"), "a\x1b[1;33m!<r>b\x1b[1;34mi<r>");
    EXPECT_EQ(process_cell(":greytick::question:", ""), L + "+" + G + "?");
    EXPECT_EQ(process_cell(":tick", "<r>"), ":tick");
}

TEST(TablePrint, ReplacementTableHasExactlyTheTenWords) {
    // The error and warning words share the text "!" and differ only in colour.
    ASSERT_EQ(kReplacements.size(), 10u);
    EXPECT_EQ(kReplacements.at(":error:").text, "!");
    EXPECT_EQ(kReplacements.at(":error:").color, Red);
    EXPECT_EQ(kReplacements.at(":greycross:").color, LightGrey);
    EXPECT_EQ(kReplacements.at(":question:").color, Grey);
}

TEST(TablePrint, CellPadding) {
    // With 3 blanks to spare, one goes in front and the rest behind. With a single spare blank, as
    // in the next line, the text starts at the edge. Text that is too long is printed whole.
    EXPECT_EQ(width_print_left("ab", 5, "<c>"), "<c> ab  " + R);
    EXPECT_EQ(width_print_left("ab", 3, "<c>"), "<c>ab " + R);
    EXPECT_EQ(width_print_left("abcd", 3, "<c>"), "<c>abcd" + R);
    EXPECT_EQ(width_print_centered("ab", 5, "<c>"), "<c> ab  " + R);
    // Width 5 gives the same result for both functions; an even surplus tells them apart, with 2
    // blanks on each side here.
    EXPECT_EQ(width_print_centered("ab", 6, "<c>"), "<c>  ab  " + R);
    EXPECT_EQ(width_print_centered("abcd", 3, "<c>"), "<c>abcd" + R);
}

}  // namespace
