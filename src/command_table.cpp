// The shape of the command table and how it is read: each row's words, when it runs, what its
// operands name and how many it needs, its help lines, completion's words and its handlers.
#include "command_table.h"

#include <algorithm>
#include <iostream>

#include "names.h"
#include "report.h"
#include "text.h"

namespace velmora {
namespace {

bool has_word(const command_row& row, std::string_view word) {
    return std::find(row.words.begin(), row.words.end(), word) != row.words.end();
}

// Returns what a plain-name error calls an operand of `kind`, or "" for the kinds taken as
// they are.
std::string_view name_kind(operand_kind kind) {
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // newly added kind.
    switch (kind) {
        case operand_kind::server:
        case operand_kind::new_server:
            return "server";
        case operand_kind::service:
        case operand_kind::new_service:
            return "service";
        case operand_kind::template_name:
        case operand_kind::new_template:
            return "template";
        case operand_kind::backup_file:
            return "backup file";
        case operand_kind::path:
        case operand_kind::text:
            return "";
    }
    return "";
}

// Tells the kinds that refer to something already there from the new_ kinds, paths and free text;
// offered_kind relies on it to decide what completion can list.
bool names_existing(operand_kind kind) {
    return kind == operand_kind::server || kind == operand_kind::service ||
           kind == operand_kind::template_name || kind == operand_kind::backup_file;
}

// The result points into the given vector, so it is valid only while that vector lives unchanged.
const option_row* find_option(const std::vector<option_row>& options_taken, std::string_view name) {
    const auto found =
        std::find_if(options_taken.begin(), options_taken.end(),
                     [name](const option_row& option) { return option.name == name; });
    return found == options_taken.end() ? nullptr : &*found;
}

// A bare "--" is too short to count, and a word with a single dash such as "-x" is treated as an
// operand.
bool is_option_word(const std::string& word) {
    return word.size() > 2 && word.compare(0, 2, "--") == 0;
}

// Takes the option at args[index] (and its value) out of the line; false after an error.
bool take_option(const std::vector<option_row>& options_taken, command_line& line,
                 std::size_t index) {
    args_t& args = line.args;
    const std::string word = args[index];
    const std::size_t equals = word.find('=');
    // Without an equals sign `equals` is npos and the whole word is the name. Only the first sign
    // splits, so "--a=b=c" gives the name "--a" and the value "b=c".
    const std::string name = word.substr(0, equals);
    const option_row* option = find_option(options_taken, name);
    // An empty option->value marks an option that takes no value, so even a trailing "=" on it is
    // refused.
    if (option == nullptr || (option->value.empty() && equals != std::string::npos)) {
        error("Unknown option for ", args[1], ": ", word);
        return false;
    }
    const auto at = args.begin() + static_cast<std::ptrdiff_t>(index);
    if (option->value.empty()) {
        line.options[name] = "";
        args.erase(at);
        return true;
    }
    if (equals != std::string::npos) {
        line.options[name] = word.substr(equals + 1);
        args.erase(at);
        return true;
    }
    // A following word that starts with "--" is never taken as the value; such a value has to be
    // written as --name=--value.
    if (index + 1 >= args.size() || args[index + 1].compare(0, 2, "--") == 0) {
        error("Option ", name, " needs a value: ", name, " ", option->value);
        return false;
    }
    // The value is copied before the erase shifts the words. A repeated option overwrites the
    // earlier one, so the last wins.
    line.options[name] = args[index + 1];
    args.erase(at, at + 2);
    return true;
}

}  // namespace

// Needed for options without a value: they are stored as "", which option_value also returns for
// an absent option.
bool has_option(const command_line& line, std::string_view name) {
    return line.options.find(name) != line.options.end();
}

std::string option_value(const command_line& line, std::string_view name) {
    const auto found = line.options.find(name);
    return found == line.options.end() ? std::string() : found->second;
}

std::vector<option_row> options_of(const command_row& row) {
    std::vector<option_row> options_taken = row.options;
    // The JSON option is accepted only by rows that have a JSON handler, while help is added to
    // every row.
    if (row.json.run != nullptr) {
        options_taken.push_back({kJsonOption, {}, "Print the answer as one JSON document"});
    }
    options_taken.push_back({kHelpOption, {}, "Show this usage and change nothing"});
    return options_taken;
}

bool take_options(const command_row& row, command_line& line) {
    const std::vector<option_row> options_taken = options_of(row);
    args_t& args = line.args;
    // Words 0 and 1 are the program and the command word. The index moves only past operands:
    // after an option is erased, the next word has slid into the same place.
    std::size_t index = 2;
    while (index < args.size()) {
        // The marker itself is removed and the words behind it stay operands even when they begin
        // with "--". `after_options` then holds the index of the first of them, and is left as it
        // was when there is no marker.
        if (args[index] == kEndOfOptions) {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(index));
            line.after_options = index;
            return true;
        }
        if (!is_option_word(args[index])) {
            ++index;
            continue;
        }
        if (!take_option(options_taken, line, index)) {
            return false;
        }
    }
    return true;
}

// Index 0 is the first word after the command word. A missing operand and an empty one both read
// as "", so only operand_count tells them apart.
std::string operand(const args_t& args, std::size_t index) {
    return args.size() > index + 2 ? args[index + 2] : "";
}

std::size_t operand_count(const args_t& args) {
    // The size test keeps the unsigned subtraction from wrapping when there is no command word.
    return args.size() > 2 ? args.size() - 2 : 0;
}

const command_row& find_word(const command_table& table, std::string_view word) {
    const command_row* template_row = nullptr;
    for (const command_row& row : table) {
        if (has_word(row, word)) {
            return row;
        }
        if (row.words.empty()) {
            template_row = &row;
        }
    }
    // A row without words is the fallback for a word no row claims, wherever it stands in the
    // table. The table must hold one, because the pointer is not checked.
    return *template_row;
}

const command_row& find_row(const command_table& table, const args_t& args) {
    if (args.size() < 2) {
        // The table must hold a row with `without_word` set, since the search result is
        // dereferenced unchecked.
        return *std::find_if(table.begin(), table.end(),
                             [](const command_row& row) { return row.without_word; });
    }
    return find_word(table, args[1]);
}

phase phase_of(const command_row& row, const args_t& args) {
    // `alone`, when set, replaces the usual phase for a command given without operands.
    return row.alone && operand_count(args) == 0 ? *row.alone : row.when;
}

bool runs_as_template(const command_row& row, const args_t& args) {
    return operand_count(args) >= row.template_from;
}

std::string template_word_of(const command_row& row, const args_t& args) {
    // Without a `template_as` the typed word is used, so args must then hold a command word.
    return row.template_as.empty() ? args[1] : std::string(row.template_as);
}

const std::vector<operand_kind>& template_operand_kinds() {
    static const std::vector<operand_kind> kinds = {operand_kind::server, operand_kind::service};
    return kinds;
}

std::set<std::string> template_words(const command_table& table) {
    std::set<std::string> words;
    for (const command_row& row : table) {
        if (row.template_word) {
            words.insert(row.words.begin(), row.words.end());
        }
    }
    return words;
}

std::vector<std::string> completion_words(const command_table& table, bool configured) {
    std::vector<std::string> words;
    for (const command_row& row : table) {
        // Until there is a configuration, words of rows that run only in the configured phase are
        // not offered.
        if (configured || row.when != phase::configured) {
            words.insert(words.end(), row.completes.begin(), row.completes.end());
        }
    }
    return words;
}

std::optional<operand_kind> offered_kind(const command_row& row, std::size_t position) {
    if (!row.completes_operands) {
        return std::nullopt;
    }
    const std::vector<operand_kind>& kinds = row.operands.kinds;
    // A position whose own kind names nothing existing, or that lies past the row's kinds, falls
    // back to server, then service. With kinds {server, text}, position 0 gives server, position 1
    // gives service and position 2 gives nothing.
    if (position < kinds.size() && names_existing(kinds[position])) {
        return kinds[position];
    }
    const std::vector<operand_kind>& fallback = template_operand_kinds();
    if (position < fallback.size()) {
        return fallback[position];
    }
    return std::nullopt;
}

bool count_fits(const operand_rule& rule, const args_t& args) {
    const std::size_t count = operand_count(args);
    // The count is tested first, so the range below cannot run past the end of args. Only the
    // first `min` operands must be nonempty; optional ones after them may be empty.
    const bool missing =
        count < rule.min ||
        (rule.nonempty &&
         std::any_of(args.begin() + 2, args.begin() + 2 + static_cast<std::ptrdiff_t>(rule.min),
                     [](const std::string& word) { return word.empty(); }));
    if (missing) {
        error(rule.too_few);
        return false;
    }
    if (count > rule.max) {
        die(rule.too_many);
        return false;
    }
    return true;
}

bool names_plain(const std::vector<operand_kind>& kinds, const args_t& args) {
    std::vector<named> names;
    // Operands beyond the listed kinds are not checked, and kinds without an operand are skipped.
    for (std::size_t i = 0; i < kinds.size() && i < operand_count(args); ++i) {
        if (const std::string_view kind = name_kind(kinds[i]); !kind.empty()) {
            names.push_back({kind, args[i + 2]});
        }
    }
    return check_plain_name(names);
}

bool enough_to_run(const operand_rule& rule, const args_t& args) {
    // `needed` is separate from `min`, so a line can pass count_fits and still be refused here
    // with its own message.
    if (operand_count(args) < rule.needed) {
        error(rule.too_few_to_run);
        return false;
    }
    return true;
}

bool operands_ok(const command_row& row, const args_t& args) {
    // The checks stop at the first failure, so the operator sees the message of one check only,
    // the count before the names.
    return count_fits(row.operands, args) && names_plain(row.operands.kinds, args) &&
           enough_to_run(row.operands, args);
}

// Prints the message as it stands and returns 1 for use as an exit status; it does not end the
// program, so callers must return themselves.
int die(std::string_view message) {
    std::cerr << message << "\n";
    return 1;
}

}  // namespace velmora
