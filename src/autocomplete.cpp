// Completion runs at every Tab press, so each answer computes only what it prints: the
// command list is the one query that scans every service of every server, and it and the
// server list come from the fleet's cached summary while nothing it was read from changes.
#include "autocomplete.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "backups.h"
#include "config.h"
#include "fleet_cache.h"
#include "names.h"
#include "servers.h"
#include "services.h"
#include "streams.h"
#include "templates.h"

namespace fs = std::filesystem;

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

// Returns every command some template offers, a superset of what any service can add (every
// name ending in ".sh" and not beginning with "_"); nothing when a template cannot be listed.
std::optional<std::set<std::string>> commands_of_all_templates() {
    std::vector<template_info> templates;
    get_templates(templates);
    std::set<std::string> commands;
    for (const auto& info : templates) {
        std::error_code ec;
        for (fs::directory_iterator it(info.local_template_path, ec), end; it != end && !ec;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (is_command_script_name(name)) {
                commands.insert(name.substr(0, name.size() - 3));
            }
        }
        if (ec) {
            return std::nullopt;
        }
    }
    return commands;
}

std::string command_candidates(const command_table& table) {
    std::set<std::string> words;
    if (auto fleet = cached_fleet_summary(fleet_part::servers_and_commands)) {
        words = std::move(fleet->commands);
        // Once the services seen offer every command the templates hold, the rest of the
        // fleet cannot change the answer: the scan stops there.
    } else if (const auto ceiling = commands_of_all_templates()) {
        get_all_used_commands_up_to(words, *ceiling);
    } else {
        get_all_used_commands(words);
    }
    for (const std::string& word : completion_words(table, gConfig().is_config_set())) {
        words.insert(word);
    }
    return lines_of(words, [](const std::string& c) { return c; });
}

// Returns the candidates for the word after args[2..], by what the command's operand there
// names; computes nothing it does not return.
std::string candidates(const args_t& args, const command_table& table) {
    if (args.size() <= 2) {
        return command_candidates(table);
    }
    const std::string& command = args[2];
    const std::optional<operand_kind> kind =
        is_query_word(command) ? std::nullopt
                               : offered_kind(find_word(table, command), args.size() - 3);
    if (!kind || !gConfig().is_config_set() || !check_plain_name(typed_operands(args), true)) {
        return {};
    }
    switch (*kind) {
        case operand_kind::server:
            return server_candidates();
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
