// Text helpers: trimming, quoting for shell lines, comma lists, integers, splitting.
#include "text.h"

#include <climits>
#include <cstdint>

#include "report.h"

namespace velmora {

namespace {

// The "C" locale's isspace, fixed here because the program switches to the user's locale at
// start-up and that must not change how values are trimmed.
bool is_c_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A shell still acts on these four inside double quotes, so shell_quote escapes them.
bool is_shell_special(char c) {
    return c == '\\' || c == '"' || c == '$' || c == '`';
}

// Ends the current piece of string2multi: keeps it when something is left after cleaning.
void flush_piece(std::string& piece, std::vector<std::string>& result) {
    if (!piece.empty()) {
        std::string cleaned = dequote(trim(piece));
        if (!cleaned.empty()) {
            result.push_back(cleaned);
        }
    }
    // Cleared whether or not the piece was kept, so the next one starts empty.
    piece.clear();
}

// Returns the decimal value at the start of `s` (after blanks and a sign), or false when there
// is no digit or the value leaves the int range.
bool parse_int(const std::string& s, int& value) {
    std::size_t i = 0;
    while (i < s.size() && is_c_space(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // The negative range reaches one further: the limit is 2147483648 after a minus sign and
    // 2147483647 otherwise, so "-2147483648" is accepted.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (s[i] - '0');
        // Testing after each digit also protects the 64-bit sum: it never grows past ten times the
        // limit plus 9, however long the digit string is.
        if (magnitude > limit) {
            return false;
        }
    }
    // Catches empty text, a lone sign and text such as "abc". Anything after the digits is
    // ignored, so "12abc" gives 12. `value` is written only on success.
    if (digits == 0) {
        return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// Appends the caret form of the C0 control or DEL `c`.
void append_caret(unsigned char c, std::string& out) {
    out += '^';
    // DEL needs its own case because adding 0x40 to 0x7F would leave ASCII; ESC, 0x1B, becomes
    // 0x5B, which is '['.
    out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
}

}  // namespace

std::string trim(const std::string& s) {
    std::size_t first = 0;
    while (first < s.size() && is_c_space(static_cast<unsigned char>(s[first]))) {
        ++first;
    }
    std::size_t last = s.size();
    // Stopping at `first` matters for text that is all whitespace: both indexes then equal the
    // size and the result is empty.
    while (last > first && is_c_space(static_cast<unsigned char>(s[last - 1]))) {
        --last;
    }
    return s.substr(first, last - first);
}

std::string dequote(const std::string& s) {
    // The size test keeps a lone quote, which is both front and back, from being taken for a pair.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

std::string quote(const std::string& s) {
    return "\"" + s + "\"";
}

std::string shell_quote(const std::string& s) {
    std::string quoted = "\"";
    for (char c : s) {
        // The backslash is itself in the set, so one already in the text stays literal. For
        // example, a$b comes out as "a\$b" with its quotes.
        if (is_shell_special(c)) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string shell_word(const std::string& value) {
    // This lists what may stay bare, so any other byte, such as a blank or part of a non-ASCII
    // character, leads to quoting.
    const bool plain = value.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "0123456789@%+=:,./_-") == std::string::npos;
    return plain ? value : shell_quote(value);
}

std::string multi2string(const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& element : list) {
        joined += dequote(trim(element));
        joined += ',';
    }
    // An empty list adds no comma, and pop_back on an empty string is undefined. Empty elements
    // keep their place: "a", "" and "b" give "a,,b".
    if (!joined.empty()) {
        joined.pop_back();
    }
    return joined;
}

std::vector<std::string> string2multi(const std::string& text) {
    std::vector<std::string> result;
    std::string piece;
    bool inside_quotes = false;
    for (char c : dequote(trim(text))) {
        // The quote only switches the state and is not copied: x,"a,b",y gives the three elements
        // x, a,b and y.
        if (c == '"') {
            inside_quotes = !inside_quotes;
        } else if (c == ',' && !inside_quotes) {
            flush_piece(piece, result);
        } else {
            piece += c;
        }
    }
    // No comma follows the last piece, so it is flushed here. Empty pieces are dropped, so "a,,b"
    // gives two elements.
    flush_piece(piece, result);
    return result;
}

int str2int(const std::string& s) {
    int value = 0;
    if (!parse_int(s, value)) {
        error("Invalid integer string: [", visible_controls(s), "]");
        // A caller cannot tell this 0 from a valid "0"; only the printed message differs.
        return 0;
    }
    return value;
}

std::string visible_controls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // At the last byte `next` is 0, which lies outside the C1 range, so a final 0xC2 is copied
        // as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            append_caret(c, out);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "M-";
            // C2 9B, for example, gives 0x9B - 0x80 = 0x1B and is shown as "M-^[". The extra step
            // of `i` then skips the second byte, which is already shown.
            append_caret(next - 0x80, out);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    // An empty separator is found at every position without moving `start`, so the loop below
    // would never end.
    if (separator.empty()) {
        return {text};
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(separator, start)) != std::string::npos;) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    // The rest after the last separator is added even when empty: "a," split at "," gives "a" and
    // "", and empty text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace velmora
