// Completion runs at every Tab press, so each answer computes only what it prints: the
// command list is the one query that scans every service of every server.
#include "autocomplete.h"

#include <iostream>
#include <set>

#include "config.h"
#include "servers.h"
#include "services.h"
#include "templates.h"
#include "utils.h"

namespace velmora {

namespace {

// Commands after which nothing more is typed.
bool takes_no_operand(const std::string& command) {
    for (const char* word : {"templates", "autocomplete_list_servers", "autocomplete_list_services",
                             "autocomplete_list_commands"}) {
        if (command == word) {
            return true;
        }
    }
    return false;
}

// A typed word that could name another place is no server or service of ours; an empty one
// keeps its ordinary (empty) answer.
bool words_are_plain(const std::vector<std::string>& args) {
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (!args[i].empty() && !is_plain_name(args[i])) {
            return false;
        }
    }
    return true;
}

void print_servers() {
    std::string text;
    for (const auto& server : get_configured_servers()) {
        text += server.name + "\n";
    }
    std::cout << text;
}

void print_templates() {
    std::vector<template_info> templates;
    get_templates(templates);
    std::string text;
    for (const auto& info : templates) {
        text += info.template_name + "\n";
    }
    std::cout << text;
}

void print_services(const std::string& server) {
    std::string text;
    for (const auto& info : get_server_services_info(server)) {
        text += info.service_name + "\n";
    }
    std::cout << text;
}

void print_backups(const std::string& server, const std::string& service) {
    std::string text;
    for (const auto& name : list_backups(server, service)) {
        text += name + "\n";
    }
    std::cout << text;
}

}  // namespace

void autocomplete(const std::vector<std::string>& args) {
    if (args.size() <= 2) {
        autocomplete_list_commands();
        return;
    }
    const std::string& command = args[2];
    if (takes_no_operand(command) || !gConfig().is_config_set() || !words_are_plain(args)) {
        return;
    }
    switch (args.size()) {
        case 3:
            print_servers();
            return;
        case 4:
            if (command == "create-service") {
                print_templates();
            } else {
                print_services(args[3]);
            }
            return;
        case 5:
            if (command == "restore") {
                print_backups(args[3], args[4]);
            }
            return;
        default:
            return;
    }
}

void autocomplete_list_commands() {
    std::set<std::string> commands;
    get_all_used_commands(commands);
    commands.insert({"help", "init"});
    if (gConfig().is_config_set()) {
        commands.insert({"server", "templates", "create-service", "create-template",
                         "create-server", "edit", "ssh", "list"});
    }
    std::string text;
    for (const auto& command : commands) {
        text += command + "\n";
    }
    std::cout << text;
}

}  // namespace velmora
