// Text helpers: tables of inputs and results; quoting read back by real shells.
#include "text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

using velmora::dequote;
using velmora::multi2string;
using velmora::quote;
using velmora::shell_quote;
using velmora::shell_word;
using velmora::split;
using velmora::str2int;
using velmora::string2multi;
using velmora::trim;
using velmora::visible_controls;
using Strings = std::vector<std::string>;

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TextTrim, RemovesOnlyCLocaleWhitespaceAtTheEnds) {
    // Bytes above 0x7F are kept because they can be part of a UTF-8 character: an "à" is C3 A0,
    // and trimming A0 would cut it in half.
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

TEST(TextDequote, RemovesOneEnclosingPairOnly) {
    // A pair takes two bytes, so a lone quote stays while two quotes become the empty string.
    // Spaces outside the quotes prevent the removal, single quotes do not count, and a backslash
    // before the last quote does not protect it.
    const TextCase cases[] = {
        {"\"", "\""},   {"\"\"", ""},       {"\"a\"", "a"},         {"\"\"a\"\"", "\"a\""},
        {"\"a", "\"a"}, {"a\"", "a\""},     {"a\"b\"c", "a\"b\"c"}, {" \"a\" ", " \"a\" "},
        {"'a'", "'a'"}, {"\"a\\\"", "a\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dequote(c.input), c.expected) << "input [" << c.input << "]";
    }
}

TEST(TextQuote, EnclosesWithoutEscaping) {
    EXPECT_EQ(quote(""), "\"\"");
    // The inner quotes and the $ pass through untouched, where shell_quote would put a backslash
    // before each.
    EXPECT_EQ(quote("a \"b\" $C"), "\"a \"b\" $C\"");
}

TEST(TextShellQuote, EscapesTheFourSpecialBytes) {
    // Backslash, double quote, dollar and backtick keep a meaning between double quotes, so each
    // gets a backslash. A single quote and a newline are plain text there and stay as they are.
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

TEST(TextShellWord, QuotesOnlyWhatAShellWouldActOn) {
    // The empty string stays empty, where shell_quote gives a pair of quotes. On a command line it
    // therefore disappears instead of passing an empty argument.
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
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The shell's output now goes into the pipe; both original descriptors are spare after
        // this and are closed.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // The cast matters in a variadic call: the list has to end in a real null pointer, not in
        // an integer zero.
        execlp(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell could not be started. _exit skips the exit handlers and
        // buffered output copied from the parent, and 127 makes the status check below fail.
        _exit(127);
    }
    // While the parent holds a write end open, read never reports the end of the output and the
    // loop below would hang.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    // All output is read before the wait. In the opposite order, a child that fills the pipe would
    // block while the parent waits for it.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell << " -c " << script;
    return out;
}

TEST(TextShellQuote, HostileValuesReachTheShellAsOneUnchangedWord) {
    // Unquoted, these would be split, expanded, run or end the quoting early.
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
            // Prints the number of words and then the first one, so "two words" must give "1:two
            // words". The output is read from a pipe and not through $(...), which would drop the
            // last newline of "multi\nline\n".
            const std::string script =
                "set -- " + shell_quote(value) + "; printf '%s:%s' $# \"$1\"";
            EXPECT_EQ(run_shell(shell, script), "1:" + value) << shell << ": [" << value << "]";
        }
    }
}

TEST(TextMulti2String, JoinsCleanedElements) {
    // Each element is trimmed first and dequoted second, which turns ` "x y" ` into x y. An empty
    // element keeps its comma. A comma inside an element is not marked, so {"a,b"} gives the same
    // text as {"a", "b"}.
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

TEST(TextString2Multi, SplitsAtCommasOutsideQuotes) {
    // A quote switches quoting on or off and is itself dropped, so a""b becomes ab. Pieces that
    // are empty after trimming are left out, which is why " , ,, " gives an empty list.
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

TEST(TextString2Multi, ReadsBackWhatMulti2StringWrote) {
    // The round trip holds for elements like these, without commas, quotes or outer spaces. The
    // space inside the second one is no problem, because only commas separate.
    const Strings dirs = {"/home/op/fleet", "/srv/velmora configs", "/x"};
    EXPECT_EQ(string2multi(multi2string(dirs)), dirs);
}

TEST(TextStr2Int, ParsesTheLeadingNumber) {
    // Leading whitespace and one sign are accepted, and reading stops at the first byte that is no
    // digit. Both ends of the int range are still valid.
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

TEST(TextStr2Int, ReportsTextWithoutDigitsOrOutOfRange) {
    // 2147483648 and -2147483649 lie one step outside the int range, and the longest number does
    // not fit in 64 bits either. In "+ 1" the space separates the sign from its digit, so no
    // number is found.
    const std::string bad[] = {"abc",         "",
                               " ",           "-",
                               "+ 1",         "x12",
                               "99999999999", "2147483648",
                               "-2147483649", "99999999999999999999999"};
    for (const auto& text : bad) {
        testing::internal::CaptureStderr();
        // A failure returns 0, the same value as the text "0", so only the message tells them
        // apart.
        EXPECT_EQ(str2int(text), 0) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Invalid integer string: [" + text + "]\n");
    }
}

TEST(TextStr2Int, ShowsTheControlBytesOfWhatItReports) {
    testing::internal::CaptureStderr();
    // Escape is 0x1B and shows as ^ plus the character 0x40 higher, which is [. The text's own [2K
    // follows, hence the double bracket.
    EXPECT_EQ(str2int("x\033[2K\r"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Invalid integer string: [x^[[2K^M]\n");
}

TEST(TextVisibleControls, ShowsEveryControlInCaretNotation) {
    // A control byte becomes ^ and the byte with bit 0x40 flipped: 0x07 gives ^G and 0x7F gives
    // ^?. C2 80 to C2 9F, the UTF-8 form of the controls U+0080 to U+009F, get M- in front: 9B
    // less 80 is 1B, so M-^[. C2 A0 lies just past that range and stays. The literal before "31m"
    // is split because a hex escape would take the 3 and the 1 as further digits.
    const TextCase cases[] = {
        {"", ""},
        {"plain text, 100% ~ok~", "plain text, 100% ~ok~"},
        {"\033]0;owned\007\033[1A\033[2Kok\r", "^[]0;owned^G^[[1A^[[2Kok^M"},
        {"a\nb\tc", "a^Jb^Ic"},
        {std::string("\0\x01\x1f\x7f", 4), "^@^A^_^?"},
        {"^[ stays", "^[ stays"},
        {"\xc2\x9b"
         "31m \xc2\x80 \xc2\x9f",
         "M-^[31m M-^@ M-^_"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xc2\xa0", "caf\xc3\xa9 \xe2\x9c\x93 \xc2\xa0"},
        {"\x9b lone \xc2", "\x9b lone \xc2"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(visible_controls(input), expected) << input;
    }
}

TEST(TextVisibleControls, LeavesNoControlByteWhateverTheInput) {
    std::string every_byte;
    for (int c = 0; c < 256; ++c) {
        // With C2 after each byte, each byte from 1 on also has C2 before it, so all the two-byte
        // controls occur along with the single ones.
        every_byte += static_cast<char>(c);
        every_byte += "\xc2";
    }
    const std::string shown = visible_controls(every_byte);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        EXPECT_FALSE(c < 0x20 || c == 0x7F) << i;
        // The bound keeps the look at the next byte inside the string when C2 comes last.
        if (c == 0xC2 && i + 1 < shown.size()) {
            const auto next = static_cast<unsigned char>(shown[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << i;
        }
    }
}

TEST(TextSplit, KeepsEmptyPieces) {
    // Each separator found adds one piece, so a text that ends in one has an empty last piece. In
    // "-_-_-" the match at 0 uses up three bytes and the search goes on at 3, where only "_-" is
    // left.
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

}  // namespace
