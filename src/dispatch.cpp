// The run of one command line, as the command table decides it: the phases in their order,
// the options, each row's operand checks (once), and template commands.
#include "dispatch.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "adhoc.h"
#include "command_table.h"
#include "commands.h"
#include "config.h"
#include "fanout_child.h"
#include "fanout_route.h"
#include "help.h"
#include "report.h"
#include "server_env_manager.h"
#include "servers.h"
#include "template_path.h"

namespace velmora::dispatch {
namespace {

constexpr std::string_view kJsonFlag = kJsonOption;
constexpr std::string_view kJsonRefusal = "--json is only understood by list and server";
constexpr std::string_view kNotInitialised =
    "Please run 'velmora init <path>' to initialise the user directory and create a "
    "configuration file.";

// Removes every --json after the program's path and before a lone `--` from `args`; returns
// whether there was one. It is taken out before the row is looked up (it may stand before
// the command word); a row's json form says whether it takes the option.
bool take_json_flag(args_t& args) {
    const auto end = std::find(args.begin() + 1, args.end(), kEndOfOptions);
    const auto kept = std::remove(args.begin() + 1, end, kJsonFlag);
    const bool found = kept != end;
    args.erase(kept, end);
    return found;
}

// Takes the row's options out of the line; false after an error. A line with --help has
// been answered with the command's usage (`status` 0) and runs nothing.
bool take_row_options(const command_row& row, command_line& line, int& status) {
    if (!take_options(row, line)) {
        status = 1;
        return false;
    }
    if (has_option(line, kHelpOption)) {
        print_usage(row, line.args[1]);
        status = 0;
        return false;
    }
    return true;
}

// A server's part of a run over many leaves the line to that run, which printed it once.
void print_config_directories() {
    if (is_fanout_child()) {
        return;
    }
    std::cout << "Config directories: ";
    for (const auto& dir : gConfig().get_local_config_directories()) {
        std::cout << "[" << dir << "] ";
    }
    std::cout << "\n";
}

// The fleet a template command runs on. One server's part of a run over many scans that
// server alone: the run over many scanned the whole fleet, checked the word and the names
// once for every server, and gave each part a configured server's name.
std::optional<fleet_scan> scan_for_template(const std::string& word, const args_t& args) {
    if (!is_fanout_child()) {
        std::optional<fleet_scan> fleet = template_path::scan_for(word, commands::table());
        return fleet && names_plain(template_operand_kinds(), args) ? fleet : std::nullopt;
    }
    if (!names_plain(template_operand_kinds(), args)) {
        return std::nullopt;
    }
    const std::string server = operand(args, 0);
    return server.empty() ? fleet_scan{} : scan_one_server(server);
}

// The word must be one some template offers before the operands are read; a template command
// needs a server.
int run_template(const command_row& row, const command_line& line) {
    const args_t& args = line.args;
    const std::string word = template_word_of(row, args);
    const std::optional<fleet_scan> fleet = scan_for_template(word, args);
    if (!fleet) {
        return 1;
    }
    const std::string server = operand(args, 0);
    if (server.empty()) {
        return error_status(word, " command requires server name and optionally service name");
    }
    if (has_option(line, kDiffOption)) {
        return template_path::diff(server, operand(args, 1), *fleet);
    }
    return template_path::run(word, server, operand(args, 1), *fleet);
}

int run_row(const command_row& row, const command_line& line) {
    if (is_adhoc_command(line)) {
        return run_adhoc(operand(line.args, 0), line);
    }
    if (runs_as_template(row, line.args)) {
        return count_fits(row.operands, line.args) ? run_template(row, line) : 1;
    }
    return operands_ok(row, line.args) ? row.handler(line) : 1;
}

int run_json(const command_row& row, const command_line& line) {
    if (operand_count(line.args) > row.json.max) {
        return error_status(kJsonRefusal);
    }
    return names_plain(row.operands.kinds, line.args) ? row.json.run(line) : 1;
}

// Everything after the early phase: the configuration is read once, options are taken out of
// the line, and the configured phase needs the configuration set.
int run_loaded(command_line line, const command_row& typed) {
    gConfig().load_config();
    if (typed.raw) {
        return run_row(typed, line);
    }
    const bool json = take_json_flag(line.args);
    const command_row& row = find_row(commands::table(), line.args);
    if (int status = 0; !take_row_options(row, line, status)) {
        return status;
    }
    const bool many = names_many_servers(row, line);
    if (json && row.json.run == nullptr && !many) {
        return error_status(kJsonRefusal);
    }
    if (phase_of(row, line.args) == phase::loaded) {
        return run_row(row, line);
    }
    if (!gConfig().is_config_set()) {
        return die(kNotInitialised);
    }
    if (many) {
        if (!json) {
            print_config_directories();
        }
        return run_on_target(row, std::move(line), json, [&](const command_line& one) {
            return json ? error_status(kJsonRefusal) : run_row(row, one);
        });
    }
    if (json) {
        return run_json(row, line);
    }
    print_config_directories();
    return run_row(row, line);
}

}  // namespace

int run(int argc, char** argv, const vel::SourceLocation& entry) {
    server_env_manager::keep_records_for_run();
    command_line line{args_t(argv, argv + argc), entry};
    try {
        // The environment's colour mode holds for the commands that never read the file too.
        apply_color_setting(nullptr);
        const command_row& typed = find_row(commands::table(), line.args);
        if (phase_of(typed, line.args) == phase::early) {
            if (take_json_flag(line.args)) {
                return error_status(kJsonRefusal);
            }
            int status = 0;
            return take_row_options(typed, line, status) ? run_row(typed, line) : status;
        }
        return fanout_child_status(run_loaded(std::move(line), typed));
    } catch (const std::exception& e) {
        return error_status(e.what());
    }
}

}  // namespace velmora::dispatch
