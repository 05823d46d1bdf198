/*
 * Keeps a table's title, compact flag and rows in the object, while print() writes nothing and
 * render() returns an empty string whatever was added. The cell helpers return their text
 * unchanged, and both counting helpers return 0 for every input.
 */
#include "tableprint.h"
const std::map<std::string, coloredText> kReplacements = {};
std::string get_color_code(kTextColors) { return "\x1b[0m"; }
int get_codepoints(const std::string&) { return 0; }
int get_visible_length(const std::string&) { return 0; }
std::string process_cell(std::string s, std::string) { return s; }
std::string width_print_centered(std::string s, int, std::string) { return s; }
std::string width_print_left(std::string s, int, std::string) { return s; }
tableprint::tableprint(std::string title, bool compact) : title_(std::move(title)), compact_(compact) {}
tableprint::~tableprint() = default;
void tableprint::set_title(std::string title) { title_ = std::move(title); }
void tableprint::add_row(const std::vector<std::string>& row) { rows_.push_back(row); }
void tableprint::print() const {}
std::string tableprint::render() const { return {}; }
