// Coloured ASCII tables: widths in a first pass, then one string per table.
#include "tableprint.h"

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <iostream>

#include "color.h"

// Builds the coloured text of a table from stored rows and the symbol words listed here. add_row
// trims and stores cells, and the first row added is the header, which fixes the number of
// columns. render measures the rows, then joins rules, title, header and data lines into one
// string that print sends to standard output. Measuring and drawing both find symbol words through
// markup_at, so padding follows the replaced text and not the bytes in the cell. Each cell ends
// with a reset, so the code after it must set the border colour again.
const std::map<std::string, coloredText> kReplacements = {
    {":check:", {"+", Green}},        {":cross:", {"x", Red}},
    {":error:", {"!", Red}},          {":greycross:", {"x", LightGrey}},
    {":greytick:", {"+", LightGrey}}, {":info:", {"i", Blue}},
    {":question:", {"?", Grey}},      {":tick:", {"+", Green}},
    {":warning:", {"!", Yellow}},     {":x:", {"x", Red}},
};

namespace {

using velmora::sgr;

// Functions, not constants: with NO_COLOR set each is empty and the table is plain text.
std::string border_color() {
    return sgr("90");
}
std::string title_color() {
    return sgr("1;37");
}
std::string header_color() {
    return sgr("1;36");
}
std::string row_color(std::size_t row) {
    // render numbers data rows from 1, the header being row 0, so the first data row gets the odd
    // colour.
    return row % 2 == 1 ? sgr("38;5;142") : sgr("38;5;250");
}
std::string reset() {
    return sgr("0");
}

// Returns the markup entry whose word starts at `pos`, or nullptr.
const std::pair<const std::string, coloredText>* markup_at(const std::string& s, std::size_t pos) {
    // Every markup word begins with ':', so most positions are settled by one byte.
    if (s[pos] != ':') {
        return nullptr;
    }
    // No word is the start of another, because each has colons only at its two ends, so the map's
    // order cannot change the match. Near the end of `s`, compare takes just the bytes left, so a
    // cut-off ":tic" does not match.
    for (const auto& entry : kReplacements) {
        if (s.compare(pos, entry.first.size(), entry.first) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// A negative count would become a huge size in the cast, so it gives no blanks instead.
std::string spaces(int count) {
    return std::string(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

// `left` and `right` count blanks outside the text. `color` is also passed to process_cell, which
// needs it to go on in the cell's colour after a symbol.
std::string colored_cell(const std::string& s, int left, int right, const std::string& color) {
    return color + spaces(left) + process_cell(s, color) + spaces(right) + reset();
}

// A rule across the table; `joint` is what stands between adjacent columns.
std::string rule(const std::vector<int>& widths, char joint) {
    std::string line = "+";
    for (std::size_t j = 0; j < widths.size(); ++j) {
        if (j > 0) {
            line += joint;
        }
        // The 2 is one blank on each side of the widest cell. Widths {3, 5} give 5 and 7 dashes:
        // "+-----+-------+" with '+' as the joint.
        line.append(static_cast<std::size_t>(widths[j] + 2), '-');
    }
    return line + "+";
}

// REQUIRES: at least one row, since front() is read; render returns early when there is none.
std::vector<int> column_widths(const std::vector<std::vector<std::string>>& rows) {
    std::vector<int> widths;
    for (const auto& cell : rows.front()) {
        widths.push_back(static_cast<int>(cell.size()));
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Cells beyond the header have no column; they are left out of the table.
        const std::size_t n = std::min(rows[i].size(), widths.size());
        for (std::size_t j = 0; j < n; ++j) {
            widths[j] = std::max(widths[j], get_visible_length(rows[i][j]));
        }
    }
    return widths;
}

std::string header_line(const std::vector<std::string>& header, const std::vector<int>& widths) {
    const std::string border = border_color();
    const std::string color = header_color();
    // The opening bar sets no colour itself: it relies on the border colour still being in force
    // from the line before. data_line does the same.
    std::string line = "|";
    for (std::size_t j = 0; j < header.size(); ++j) {
        line += width_print_centered(header[j], widths[j] + 2, color);
        line += j + 1 < header.size() ? border + "|" + color : border + "|";
    }
    return line;
}

std::string data_line(const std::vector<std::string>& row, const std::vector<int>& widths,
                      const std::string& color) {
    const std::string border = border_color();
    std::string line = "|";
    const std::size_t n = std::min(row.size(), widths.size());
    for (std::size_t j = 0; j < n; ++j) {
        line += width_print_left(row[j], widths[j] + 2, color) + border + "|";
    }
    return line;
}

std::string trim_blanks(const std::string& cell) {
    const auto first = cell.find_first_not_of(" \t");
    // A cell of blanks only must stop here, because substr throws when it starts at npos. The
    // empty cell still keeps its place in the row.
    if (first == std::string::npos) {
        return {};
    }
    return cell.substr(first, cell.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string get_color_code(kTextColors color) {
    switch (color) {
        case Red:
            return sgr("1;31");
        case Green:
            return sgr("1;32");
        case Yellow:
            return sgr("1;33");
        case Blue:
            return sgr("1;34");
        case Magenta:
            return sgr("1;35");
        case Cyan:
            return sgr("1;36");
        case White:
            return sgr("1;37");
        case Grey:
            return sgr("90");
        case Olive:
            return sgr("38;5;142");
        case LightGrey:
            return sgr("38;5;250");
        // Reset has no case of its own and ends up here.
        default:
            return reset();
    }
}

int get_codepoints(const std::string& s) {
    int count = 0;
    for (const char c : s) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9
        // count as one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

int get_visible_length(const std::string& s) {
    int length = get_codepoints(s);
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (const auto* entry = markup_at(s, pos)) {
            // Swaps the word's length for that of its symbol: ":tick: ok" has 9 code points, and 9
            // + 1 - 6 leaves 4, the length of "+ ok".
            length += get_codepoints(entry->second.text) - get_codepoints(entry->first);
            pos += entry->first.size();
        } else {
            ++pos;
        }
    }
    return length;
}

// Copies the cell byte by byte, putting a coloured symbol in place of each markup word.
// `resume_color` follows each symbol, as the text after it would otherwise keep the symbol's
// colour.
std::string process_cell(std::string s, std::string resume_color) {
    std::string result;
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (const auto* entry = markup_at(s, pos)) {
            result += get_color_code(entry->second.color) + entry->second.text + resume_color;
            pos += entry->first.size();
        } else {
            result += s[pos];
            ++pos;
        }
    }
    return result;
}

std::string width_print_centered(std::string s, int width, std::string color) {
    // A cell wider than its field (a long title) gets no padding rather than a negative one.
    const int d = std::max(width - get_visible_length(s), 0);
    // An odd blank goes to the right: "ok" in a width of 5 leaves 3 blanks, 1 before and 2 after.
    const int left = d / 2;
    return colored_cell(s, left, d - left, color);
}

std::string width_print_left(std::string s, int width, std::string color) {
    const int d = std::max(width - get_visible_length(s), 0);
    // One blank sets the text off from the border and the rest fill the right side: "ok" in a
    // width of 7 gets 1 and 4. A single spare blank goes to the right.
    const int left = d >= 2 ? 1 : 0;
    return colored_cell(s, left, d - left, color);
}

tableprint::tableprint(std::string title, bool compact)
    : title_(std::move(title)), compact_(compact) {
    // Switches the locale of the whole process to the one the environment names, not just that of
    // this table.
    std::setlocale(LC_ALL, "");
}

tableprint::~tableprint() = default;

void tableprint::set_title(std::string title) {
    title_ = std::move(title);
}

void tableprint::add_row(const std::vector<std::string>& row) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
        // Trimming before the cell is stored keeps outer blanks from widening the column.
        cells.push_back(trim_blanks(cell));
    }
    rows_.push_back(std::move(cells));
}

void tableprint::print() const {
    std::cout << render() << std::flush;
}

std::string tableprint::render() const {
    // This must come before column_widths and rows_.front(), which need a row. A title alone
    // therefore prints nothing.
    if (rows_.empty()) {
        return {};
    }
    const std::vector<int> widths = column_widths(rows_);
    // `inner` is the space between the outer bars: one bar between adjacent columns plus each
    // padded width. Widths {3, 5} give 1 + 5 + 7 = 13, as long as the rule without its two end
    // signs.
    int inner = static_cast<int>(widths.size()) - 1;
    for (const int w : widths) {
        inner += w + 2;
    }
    const std::string joint_rule = rule(widths, '+');
    std::string out = border_color();
    if (!title_.empty()) {
        // The title spans all columns, so the rules around it show no column joints.
        const std::string full_rule = rule(widths, '-');
        out += full_rule + "\n";
        out += "|" + width_print_centered(title_, inner, title_color()) + border_color() + "|\n";
        out += full_rule + "\n";
    } else {
        out += joint_rule + "\n";
    }
    out += header_line(rows_.front(), widths) + "\n";
    if (!compact_) {
        out += joint_rule + "\n";
    }
    for (std::size_t i = 1; i < rows_.size(); ++i) {
        // The rule under the header already stands above row 1, so separators start with row 2. A
        // compact table has neither.
        if (i > 1 && !compact_) {
            out += joint_rule + "\n";
        }
        out += data_line(rows_[i], widths, row_color(i)) + "\n";
    }
    // The last rule still uses the border colour left by the line above; the reset keeps that
    // colour out of whatever is printed next.
    return out + joint_rule + reset() + "\n";
}
