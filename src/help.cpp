// The help text, printed from the command table's help lines.
#include "help.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "config.h"
#include "utils.h"
#include "version.h"

namespace velmora {
namespace {

// Lines come out in table order, and one row may put lines in several sections; a section that no
// line names prints nothing.
void print_section(const command_table& table, section where) {
    for (const command_row& row : table) {
        for (const help_line& line : row.help) {
            if (line.where == where) {
                std::cout << line.text << "\n";
            }
        }
    }
}

// The result is both the text shown and the key by which print_option_section merges rows, so the
// same name with a different value counts as a different option.
std::string option_words(const option_row& option) {
    std::string words(option.name);
    if (!option.value.empty()) {
        words += " ";
        words += option.value;
    }
    return words;
}

// Prints each option and its help in two columns, and the word that ends the options.
void print_options(const std::vector<option_row>& options_taken) {
    // Starting from the end-of-options word, which shares the column, keeps the unsigned
    // subtraction in print_line from wrapping when each option is shorter or there are none.
    std::size_t width = kEndOfOptions.size();
    for (const option_row& option : options_taken) {
        width = std::max(width, option_words(option).size());
    }
    const auto print_line = [width](const std::string& words, std::string_view help) {
        // With a width of 10, words of 6 characters get 4 + 2 = 6 blanks, and the widest words
        // still get 2.
        std::cout << "  " << words << std::string(width - words.size() + 2, ' ') << help << "\n";
    };
    std::cout << "\nOptions:\n";
    for (const option_row& option : options_taken) {
        print_line(option_words(option), option.help);
    }
    print_line(std::string(kEndOfOptions), "End the options: every word after it is an operand");
}

// The words the help shows a row by: those completion offers, else its first, or COMMAND
// for the template commands.
std::string shown_word(const command_row& row) {
    // This test must come first, since front() below needs at least one word.
    if (row.words.empty()) {
        return "COMMAND";
    }
    if (row.completes.empty()) {
        return std::string(row.words.front());
    }
    std::string words;
    for (const std::string_view word : row.completes) {
        words += (words.empty() ? "" : ", ") + std::string(word);
    }
    return words;
}

// Prints each option of the rows the help shows with the commands that take it, in the
// order the rows first name it.
void print_option_section(const command_table& table) {
    // A vector searched in line, not a map, keeps the order in which options are first met.
    std::vector<std::pair<std::string, std::string>> options;
    for (const command_row& row : table) {
        // A row without help lines stays out of the option list too.
        if (row.help.empty()) {
            continue;
        }
        for (const option_row& option : row.options) {
            const std::string words = option_words(option);
            auto found = std::find_if(options.begin(), options.end(),
                                      [&words](const auto& entry) { return entry.first == words; });
            if (found == options.end()) {
                options.emplace_back(words, shown_word(row));
            } else {
                found->second += ", " + shown_word(row);
            }
        }
        if (row.json.run != nullptr) {
            options.emplace_back(std::string(kJsonOption), shown_word(row));
        }
    }
    std::cout << "\nOptions: (velmora COMMAND --help shows a command's usage and options)\n";
    for (const auto& [words, commands] : options) {
        // Words of 6 characters get 15 - 6 = 9 blanks, so the commands start 17 characters in;
        // from 14 characters on there is one blank and the column shifts. The cap at 14 keeps the
        // unsigned subtraction from wrapping.
        std::cout << "  " << words << std::string(15 - std::min<std::size_t>(words.size(), 14), ' ')
                  << commands << "\n";
    }
}

}  // namespace

void print_usage(const command_row& row, const std::string& word) {
    std::cout << "Usage: velmora " << word;
    if (!row.usage.empty()) {
        std::cout << " " << row.usage;
    }
    std::cout << " [OPTIONS]\n";
    if (!row.summary.empty()) {
        std::cout << row.summary << "\n";
    }
    // The usage text itself decides this: an operand spelled otherwise than TARGET there loses the
    // explanation.
    if (row.usage.find("TARGET") != std::string_view::npos) {
        std::cout << "\nTARGET: a server's name, @GROUP (a file groups/GROUP in a config "
                     "directory; @all\nis every server), a list such as web1,db1, or a pattern "
                     "such as 'web*'.\n";
    }
    print_options(options_of(row));
}

void print_help(const command_table& table) {
    std::cout << "\n";
    maketitle("Velmora version " + VERSION);
    std::cout << "\nA tool for managing server configurations\n\nvelmora ...\n";
    print_section(table, section::always);
    // With no config directory set, the help ends here, so the option list and the later sections
    // are left out.
    if (!gConfig().is_config_set()) {
        print_section(table, section::unconfigured);
        std::cout << "\nOther commands available once initialised.\n";
        return;
    }
    print_section(table, section::configured);
    std::cout << "\n\nService commands: (if no service is specified, all services for the "
                 "server are affected)\n";
    print_section(table, section::service);
    // This list is fixed text, not read from the table, so a change to those commands must be
    // repeated here.
    std::cout << "\nStandard commands: install, uninstall, backup, restore, start, stop\n\n";
    print_section(table, section::session);
    std::cout << "\nCreation commands: (apply to the first local config directory)\n";
    print_section(table, section::creation);
    print_option_section(table);
}

}  // namespace velmora
