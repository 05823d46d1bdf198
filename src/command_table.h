// The shape of the command table and how it is read: each row's words, when it runs, what its
// operands name and how many it needs, its help lines, completion's words and its handlers.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assertion.h"

namespace velmora {

using args_t = std::vector<std::string>;

// The options of one command line: each option's name ("--diff") and its value ("" for one
// that takes none).
using option_values = std::map<std::string, std::string, std::less<>>;

// One command line as the table hands it on: every word but the options (the program at 0,
// the command word at 1, its operands from 2), where the entry that took it stands in the
// source, the options, and the index in `args` of the first operand typed after a lone
// `--` (nothing when there was none).
struct command_line {
    args_t args;
    vel::SourceLocation entry;
    option_values options = {};
    std::optional<std::size_t> after_options = std::nullopt;
};

// Returns true when the command line has the option `name`.
bool has_option(const command_line& line, std::string_view name);
// Returns the value of the option `name`, or "" when it is not given.
std::string option_value(const command_line& line, std::string_view name);

// When a command runs. `early`: before the user configuration is read, which it never needs;
// `loaded`: once it is read, set or not; `configured`: only once it is set, after the line
// that names the config directories.
enum class phase { early, loaded, configured };

// What an operand names. A name from the command line becomes a path component and a shell
// word, so each is checked as a plain name before anything reads it; a local path or a text is
// taken as it is. Completion offers what exists of the first four kinds, never a name that
// is about to be created.
enum class operand_kind {
    server,
    service,
    template_name,
    backup_file,
    new_server,
    new_template,
    new_service,
    path,
    text,
};

inline constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// What a command's operands name and how many it needs; operands past `kinds` are not read.
// The count is checked twice: `min` before any operand is read, `needed` once the names are
// checked (restore reads which service before it asks for the file).
struct operand_rule {
    std::vector<operand_kind> kinds = {};
    std::size_t min = 0;
    // An empty one of the first `min` counts as missing: a create command would otherwise
    // write into the directory above the one it means.
    bool nonempty = false;
    std::string_view too_few = {};
    std::size_t needed = 0;
    std::string_view too_few_to_run = {};
    std::size_t max = kAnyCount;
    // Printed as it stands, without "Error: ".
    std::string_view too_many = {};
};

// Where a help line is printed; the help prints the sections in this order.
enum class section { always, unconfigured, configured, service, session, creation };

struct help_line {
    section where;
    std::string_view text;
};

using handler_t = int (*)(const command_line& line);

// One option a command takes: its name, the word its value is shown as ("N"; empty for an
// option without value) and what it does, for the command's usage.
struct option_row {
    std::string_view name;
    std::string_view value = {};
    std::string_view help = {};
};

// The options every command but the completion protocol takes.
inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kJsonOption = "--json";
// The options of the commands that take a target.
inline constexpr std::string_view kParallelOption = "--parallel";
inline constexpr std::string_view kSerialOption = "--serial";
inline constexpr std::string_view kDiffOption = "--diff";
inline constexpr std::string_view kYesOption = "--yes";
// The overview's options.
inline constexpr std::string_view kPlainOption = "--plain";
inline constexpr std::string_view kProgressOption = "--progress";
inline constexpr std::string_view kSortOption = "--sort";
// The word that ends the options; every word after it is an operand.
inline constexpr std::string_view kEndOfOptions = "--";

// The --json form of a command: its handler and how many operands it takes.
struct json_form {
    handler_t run = nullptr;
    std::size_t max = 0;
};

// One command of the table.
struct command_row {
    // The words that name it. The row without words is every word no other row has: a
    // template command.
    std::vector<std::string_view> words = {};
    phase when = phase::configured;
    // The phase of the word typed without operands, where it differs.
    std::optional<phase> alone = std::nullopt;
    // Also the command of a command line without a command word.
    bool without_word = false;
    // Runs once the configuration is read, on the command line as typed: no option is taken
    // out of it.
    bool raw = false;
    operand_rule operands = {};
    // From this many operands on, the line runs as the template command `template_as` (the
    // typed word when empty) on SERVER [SERVICE]; 0 for a template command itself.
    std::size_t template_from = kAnyCount;
    std::string_view template_as = {};
    // The template-command path takes the word even when no template offers it.
    bool template_word = false;
    std::vector<help_line> help = {};
    // The operands as the command's usage shows them ("SERVER [SERVICE]"), and what it does.
    std::string_view usage = {};
    std::string_view summary = {};
    // The options it takes besides --help (and --json, which its json form takes).
    std::vector<option_row> options = {};
    // The words completion offers for the command word.
    std::vector<std::string_view> completes = {};
    // False when completion offers nothing after the word.
    bool completes_operands = true;
    handler_t handler = nullptr;
    json_form json = {};
    // Its first operand is a target that may name many servers, the command run on each (the
    // row without words always is; for a row with words, also its template runs).
    bool fans_out = false;
};

using command_table = std::vector<command_row>;

// Returns the operand at `index` (0 is the first after the command word), or "" when absent.
std::string operand(const args_t& args, std::size_t index);
// Returns how many operands follow the command word.
std::size_t operand_count(const args_t& args);

// Returns the row of `word`, or the template-command row when no row has it. REQUIRES: the
// table has a row without words, and one `without_word` row.
const command_row& find_word(const command_table& table, std::string_view word);
// Returns the row of the command word of `args`, or the `without_word` row when there is none.
const command_row& find_row(const command_table& table, const args_t& args);
// Returns the phase in which the row runs the command line `args`.
phase phase_of(const command_row& row, const args_t& args);
// Returns true when the row runs the command line `args` as a template command.
bool runs_as_template(const command_row& row, const args_t& args);
// Returns the word of the template command the row runs for `args`.
std::string template_word_of(const command_row& row, const args_t& args);
// Returns the kinds of a template command's operands: SERVER [SERVICE].
const std::vector<operand_kind>& template_operand_kinds();

// Returns the words of the rows the template-command path takes without a template.
std::set<std::string> template_words(const command_table& table);
// Returns the words completion offers for the command word; before the configuration is set,
// only those of rows that run without it.
std::vector<std::string> completion_words(const command_table& table, bool configured);
// Returns the kind whose existing names completion offers for operand `position` of the row,
// or nothing. A position where the row names nothing that exists (a new name, a path, a word
// it ignores) is offered as a template command's operand there.
std::optional<operand_kind> offered_kind(const command_row& row, std::size_t position);

// Returns every option the row takes: its own, --json when it has a json form, and --help.
std::vector<option_row> options_of(const command_row& row);
// Takes the options out of `line.args` (from the first operand on, up to a lone `--`, which
// goes too) into `line.options`, a value from the word after its option or after "=".
// Prints the first error and returns false for an option the row does not take or one
// without its value.
bool take_options(const command_row& row, command_line& line);

// Operand checks; each prints the first error it finds and returns false.
// The count before any operand is read: too few, too many.
bool count_fits(const operand_rule& rule, const args_t& args);
// Every operand of a name kind that is given must be a plain name ("" is left to the count).
bool names_plain(const std::vector<operand_kind>& kinds, const args_t& args);
// The count once the names are checked.
bool enough_to_run(const operand_rule& rule, const args_t& args);
// All three in that order: what a row's handler needs.
bool operands_ok(const command_row& row, const args_t& args);

// Writes `message` and a newline to standard error; returns 1, the failure exit status.
int die(std::string_view message);

}  // namespace velmora
