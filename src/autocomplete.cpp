// Completion runs at every Tab press, so each answer computes only what it prints: the
// command list is the one query that scans every service of every server, and it and the
// server list come from the fleet's cached summary while nothing it was read from changes.
#include "autocomplete.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>

#include "backups.h"
#include "config.h"
#include "fleet_cache.h"
#include "held_output.h"
#include "names.h"
#include "servers.h"
#include "services.h"
#include "streams.h"
#include "targets.h"
#include "templates.h"

namespace velmora {

namespace {

// The completion protocol's own query words, after which nothing more is typed.
bool is_query_word(const std::string& word) {
    for (const char* query : {"autocomplete_list_servers", "autocomplete_list_services",
                              "autocomplete_list_commands"}) {
        if (word == query) {
            return true;
        }
    }
    return false;
}

// Returns the typed operands for the plain-name check: a typed server or service that could
// name another place is none of ours; an empty one keeps its ordinary (empty) answer. The
// command word is only compared, so any word is fine there.
std::vector<named> typed_operands(const std::vector<std::string>& args) {
    std::vector<named> words;
    for (std::size_t i = 3; i < args.size(); ++i) {
        words.push_back({"word", args[i]});
    }
    return words;
}

template <typename Range, typename Name>
std::string lines_of(const Range& items, Name name) {
    std::string text;
    for (const auto& item : items) {
        text += name(item) + "\n";
    }
    return text;
}

std::string server_candidates() {
    const auto name = [](const ServerInfo& s) { return s.name; };
    if (const auto fleet = cached_fleet_summary(fleet_part::servers)) {
        return lines_of(fleet->servers, name);
    }
    return lines_of(get_configured_servers(), name);
}

std::string group_candidates() {
    return lines_of(group_names(), [](const std::string& group) { return "@" + group; });
}

std::string option_candidates(const command_row& row) {
    return lines_of(options_of(row),
                    [](const option_row& option) { return std::string(option.name); });
}

std::string template_candidates() {
    std::vector<template_info> templates;
    get_templates(templates);
    return lines_of(templates, [](const template_info& t) { return t.template_name; });
}

std::string service_candidates(const std::string& server) {
    return lines_of(get_server_services_info(server),
                    [](const ServiceInfo& s) { return s.service_name; });
}

std::string backup_candidates(const std::string& server, const std::string& service) {
    return lines_of(backups::list_backups(server, service), [](const std::string& b) { return b; });
}

// Whether the first few servers offer every command the templates hold, as the services of a
// small fleet usually do, with those commands in `words`: the rest of the fleet cannot change
// the answer then, and reading them costs less than checking the cache. What they printed is
// printed only then; otherwise the answer comes from elsewhere, which prints its own.
bool commands_from_first_servers(std::set<std::string>& words,
                                 const std::set<std::string>& ceiling) {
    constexpr std::size_t kFirstServers = 4;
    held_output held;
    bool complete = false;
    try {
        complete = get_all_used_commands_within(words, ceiling, kFirstServers);
    } catch (...) {
        // A scan that fails says so after what it printed, wherever it runs.
        held.write();
        throw;
    }
    if (!complete) {
        words.clear();
        return false;
    }
    held.write();
    return true;
}

// The commands the services offer, from a scan that reads only as far as `ceiling` (every
// command of the templates) needs; the scan prints what it finds amiss.
std::set<std::string> scanned_commands(const std::optional<std::set<std::string>>& ceiling) {
    std::set<std::string> words;
    if (ceiling) {
        // Once the services seen offer every command the templates hold, the rest of the
        // fleet cannot change the answer: the scan stops there.
        get_all_used_commands_up_to(words, *ceiling);
    } else {
        get_all_used_commands(words);
    }
    return words;
}

// Returns the commands the services of the fleet offer.
std::set<std::string> fleet_commands() {
    // A fleet that lacked some template's command when it was last kept is answered from the
    // cache at once: its first servers could not have answered, and listing the templates for
    // them would be spent in vain.
    if (kept_fleet_offers_fewer_commands()) {
        if (auto fleet = cached_fleet_summary(fleet_part::servers_and_commands)) {
            return std::move(fleet->commands);
        }
        return scanned_commands(commands_of_all_templates());
    }
    std::set<std::string> words;
    const auto ceiling = commands_of_all_templates();
    if (ceiling && commands_from_first_servers(words, *ceiling)) {
        return words;
    }
    if (auto fleet = cached_fleet_summary(fleet_part::servers_and_commands)) {
        return std::move(fleet->commands);
    }
    return scanned_commands(ceiling);
}

std::string command_candidates(const command_table& table) {
    std::set<std::string> words = fleet_commands();
    for (const std::string& word : completion_words(table, gConfig().is_config_set())) {
        words.insert(word);
    }
    return lines_of(words, [](const std::string& c) { return c; });
}

// The shells name the word being completed first when it begins with "@" or "-": only then
// are groups and options offered, so a bare Tab lists names alone.
constexpr std::string_view kCurrentWord = "--current=";

// Takes the word being completed out of `args` when the shell named it; "" otherwise.
std::string take_current_word(args_t& args) {
    if (args.size() <= 2 || args[2].rfind(kCurrentWord, 0) != 0) {
        return {};
    }
    std::string current = args[2].substr(kCurrentWord.size());
    args.erase(args.begin() + 2);
    return current;
}

// The typed words after the command word that are operands: options (and the value of one
// that takes a value) before a lone `--` are left out, and so is the `--`. `ended` says
// whether the options were ended; `awaits_value` that the last word is an option that
// takes a value.
struct typed_line {
    args_t args;
    bool ended = false;
    bool awaits_value = false;
};

typed_line operands_of(const args_t& args, const command_row& row) {
    typed_line line{{args.begin(), args.begin() + 3}};
    const std::vector<option_row> options_taken = options_of(row);
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (line.ended || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            line.args.push_back(word);
            continue;
        }
        if (word == kEndOfOptions) {
            line.ended = true;
            continue;
        }
        const auto option = std::find_if(options_taken.begin(), options_taken.end(),
                                         [&word](const option_row& s) { return s.name == word; });
        if (option != options_taken.end() && !option->value.empty()) {
            line.awaits_value = i + 1 == args.size();
            ++i;
        }
    }
    return line;
}

// Returns the candidates for the word after args[2..], by what the command's operand there
// names; computes nothing it does not return.
std::string candidates(args_t typed, const command_table& table) {
    const std::string current = take_current_word(typed);
    if (typed.size() <= 2) {
        return command_candidates(table);
    }
    const std::string& command = typed[2];
    if (is_query_word(command)) {
        return {};
    }
    const command_row& row = find_word(table, command);
    const typed_line line = operands_of(typed, row);
    // The words of an ad-hoc command (ssh TARGET -- COMMAND) are the server's to read.
    if (line.awaits_value || (line.ended && command == "ssh")) {
        return {};
    }
    if (!line.ended && current.rfind("-", 0) == 0) {
        return option_candidates(row);
    }
    const args_t& args = line.args;
    const std::optional<operand_kind> kind = offered_kind(row, args.size() - 3);
    if (!kind || !gConfig().is_config_set() || !check_plain_name(typed_operands(args), true)) {
        return {};
    }
    switch (*kind) {
        case operand_kind::server:
            return current.rfind("@", 0) == 0 ? group_candidates() : server_candidates();
        case operand_kind::template_name:
            return template_candidates();
        case operand_kind::service:
            return service_candidates(args[3]);
        case operand_kind::backup_file:
            return backup_candidates(args[3], args[4]);
        default:
            return {};
    }
}

// Prints the answer `compute` returns; what the scan writes on standard output meanwhile goes
// to standard error.
template <typename Compute>
void print_answer(Compute compute) {
    std::string text;
    {
        // Scans also write diagnostics on standard output (the keys of a broken server.env, a
        // missing template); in a completion answer they would turn into candidates.
        const stdout_to_stderr guard;
        text = compute();
    }
    std::cout << text;
}

}  // namespace

void autocomplete(const args_t& args, const command_table& table) {
    print_answer([&args, &table] { return candidates(args, table); });
}

}  // namespace velmora
