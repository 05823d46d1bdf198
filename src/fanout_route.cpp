// Where a command line whose target may name many servers goes, and the checks made once for
// all of them before any server's run starts.
#include "fanout_route.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "adhoc.h"
#include "commands.h"
#include "fanout.h"
#include "fanout_run.h"
#include "report.h"
#include "targets.h"
#include "template_path.h"

namespace velmora {
namespace {

// An interactive session or an editor (`ssh` and `edit` with a service) is one server's at a
// time; every other template command runs on each server of the target.
bool runs_on_a_server(const command_row& row, const command_line& line) {
    if (is_adhoc_command(line)) {
        return true;
    }
    if (runs_as_template(row, line.args)) {
        return row.words.empty() || row.fans_out;
    }
    return row.fans_out && !row.operands.kinds.empty() &&
           row.operands.kinds.front() == operand_kind::server;
}

// Returns the whole number `text` from 1 to kFanoutMax, or nothing.
std::optional<std::size_t> count_value(const std::string& text) {
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto value = static_cast<std::size_t>(std::stoul(text));
    return value >= 1 && value <= kFanoutMax ? std::optional(value) : std::nullopt;
}

// Reads the value of `--parallel` or `--serial` (0 when not given); false after an error
// line when it is not a whole number from 1 on.
bool count_option(const command_line& line, std::string_view name, std::size_t& value) {
    if (!has_option(line, name)) {
        return true;
    }
    const std::string given = option_value(line, name);
    const std::optional<std::size_t> number = count_value(given);
    if (!number) {
        error("Invalid value for ", name, ": ", given);
        return false;
    }
    value = *number;
    return true;
}

// The words of each server's run: the line's words, its options but those of the run over
// many, and the `--` of an ad-hoc command before the command's words.
std::vector<std::string> child_words(const command_line& line) {
    const std::size_t split = is_adhoc_command(line) ? kAdhocWordsAt : line.args.size();
    std::vector<std::string> words(line.args.begin(),
                                   line.args.begin() + static_cast<std::ptrdiff_t>(split));
    for (const auto& [name, value] : line.options) {
        if (name != kParallelOption && name != kSerialOption) {
            words.push_back(value.empty() ? name : name + "=" + value);
        }
    }
    if (is_adhoc_command(line)) {
        words.emplace_back(kEndOfOptions);
        words.insert(words.end(), line.args.begin() + static_cast<std::ptrdiff_t>(split),
                     line.args.end());
    }
    return words;
}

// The checks that would fail alike on every server, made once: the operands, the command
// word a template offers, the ad-hoc command.
bool checks_once(const command_row& row, const command_line& line) {
    const args_t& args = line.args;
    if (is_adhoc_command(line)) {
        if (adhoc_line(line).empty()) {
            error("ssh requires a command after --");
            return false;
        }
        return true;
    }
    if (!runs_as_template(row, args)) {
        return operands_ok(row, args);
    }
    return count_fits(row.operands, args) &&
           template_path::scan_for(template_word_of(row, args), commands::table()) &&
           names_plain(template_operand_kinds(), args);
}

}  // namespace

bool names_many_servers(const command_row& row, const command_line& line) {
    return operand_count(line.args) > 0 && runs_on_a_server(row, line) &&
           is_target_form(operand(line.args, 0));
}

int run_on_target(const command_row& row, command_line line, bool json,
                  const std::function<int(const command_line&)>& single) {
    fanout_request request;
    if (!count_option(line, kParallelOption, request.parallel) ||
        !count_option(line, kSerialOption, request.serial)) {
        return 1;
    }
    const std::optional<target_servers> target = resolve_target(operand(line.args, 0));
    if (!target) {
        return 1;
    }
    if (!target->many) {
        return single(line);
    }
    if (!checks_once(row, line)) {
        return 1;
    }
    request.servers = target->names;
    request.words = child_words(line);
    request.json = json;
    return run_fanout(request);
}

}  // namespace velmora
