// Coloured ASCII tables with symbol markup (":tick:", ":cross:", ...).
#pragma once

#include <map>
#include <string>
#include <vector>

enum kTextColors {
    Reset = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    White = 7,
    Grey = 8,
    Olive = 9,
    LightGrey = 10,
};

struct coloredText {
    std::string text;
    kTextColors color;
};

extern const std::map<std::string, coloredText> kReplacements;

std::string get_color_code(kTextColors color);
int get_codepoints(const std::string& s);
int get_visible_length(const std::string& s);
std::string process_cell(std::string s, std::string resume_color);
std::string width_print_centered(std::string s, int width, std::string color);
std::string width_print_left(std::string s, int width, std::string color);

class tableprint {
  public:
    tableprint(std::string title, bool compact);
    ~tableprint();

    void set_title(std::string title);
    void add_row(const std::vector<std::string>& row);
    // Writes the table to standard output.
    void print() const;
    // Returns what print() writes (for tests and for callers that print elsewhere).
    std::string render() const;

  private:
    std::vector<std::vector<std::string>> rows_;
    std::string title_;
    bool compact_;
};
