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

constexpr std::string_view kParallel = "--parallel";
constexpr std::string_view kSerial = "--serial";

bool runs_on_a_server(const command_row& row, const args_t& args) {
    return runs_as_template(row, args) || is_adhoc_command(args) ||
           (row.fans_out && !row.operands.kinds.empty() &&
            row.operands.kinds.front() == operand_kind::server);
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

// Takes `--parallel N` or `--serial N` out of the words before `--`; false after an error
// line when its value is not a whole number from 1 on.
bool take_count_option(args_t& args, std::string_view name, std::size_t& value) {
    const auto end = std::find(args.begin() + 1, args.end(), "--");
    const auto at = std::find(args.begin() + 1, end, name);
    if (at == end) {
        return true;
    }
    const std::string given = at + 1 == end ? "" : *(at + 1);
    const std::optional<std::size_t> number = count_value(given);
    if (!number) {
        error("Invalid value for ", name, ": ", given);
        return false;
    }
    value = *number;
    args.erase(at, at + 2);
    return true;
}

// The checks that would fail alike on every server, made once: the operands, the command
// word a template offers, the ad-hoc command.
bool checks_once(const command_row& row, const args_t& args) {
    if (is_adhoc_command(args)) {
        if (adhoc_line(args).empty()) {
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

bool names_many_servers(const command_row& row, const args_t& args) {
    return operand_count(args) > 0 && runs_on_a_server(row, args) &&
           is_target_form(operand(args, 0));
}

int run_on_target(const command_row& row, command_line line, bool json,
                  const std::function<int(const command_line&)>& single) {
    fanout_request request;
    if (!take_count_option(line.args, kParallel, request.parallel) ||
        !take_count_option(line.args, kSerial, request.serial)) {
        return 1;
    }
    const std::optional<target_servers> target = resolve_target(operand(line.args, 0));
    if (!target) {
        return 1;
    }
    if (!target->many) {
        return single(line);
    }
    if (!checks_once(row, line.args)) {
        return 1;
    }
    request.servers = target->names;
    request.words = line.args;
    request.json = json;
    return run_fanout(request);
}

}  // namespace velmora
