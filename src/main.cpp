// The process entry: early commands, configuration, help, and dispatch of one command word.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "autocomplete.h"
#include "color.h"
#include "config.h"
#include "directories.h"
#include "hash.h"
#include "main_commands.h"
#include "server_env_manager.h"
#include "servers.h"
#include "service_runner.h"
#include "services.h"
#include "templates.h"
#include "utils.h"

namespace vel {

struct SourceLocation {
    std::string file;
    int line;
    std::string function;
};

[[noreturn]] void assert_fail(const std::string& expression, const SourceLocation& location,
                              const std::optional<std::string>& message) {
    using velmora::sgr;
    const std::string reset = sgr("0");
    std::cerr << sgr("1;31") << "Assertion failed!" << reset << "\n"
              << "Expression: " << sgr("1;33") << expression << reset << "\n"
              << "Location:   " << sgr("1;36") << location.file << ":" << location.line << reset
              << "\n"
              << "Function:   " << sgr("1;36") << location.function << reset << "\n";
    if (message) {
        std::cerr << "Message:    " << sgr("1;37") << *message << reset << "\n";
    }
    std::cerr << "\n";
    std::exit(1);
}

}  // namespace vel

namespace velmora {

const std::string VERSION = "2025.0429.1143";
const std::string RELEASE_DATE = "2025-04-29";
const std::string AUTHOR = "The velmora developers";
const std::string LICENSE = "MIT";

namespace {

using args_t = std::vector<std::string>;

std::string safearg(int argc, char** argv, int index) {
    return index < argc ? std::string(argv[index]) : std::string();
}

int die(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

void print_help() {
    std::cout << "\n";
    maketitle("Velmora version " + VERSION);
    std::cout << "\n"
              << "A tool for managing server configurations\n"
              << "\n"
              << "velmora ...\n"
              << "  help           Show this help message\n"
              << "  init DIR       Add DIR as a local server config directory (can add several)\n";
    if (!gConfig().is_config_set()) {
        std::cout << "  edit           Edit the configuration of velmora\n"
                  << "\n"
                  << "Other commands available once initialised.\n";
        return;
    }
    std::cout
        << "  server NAME    Show details for specific server\n"
        << "  templates      List all available templates\n"
        << "\n"
        << "\n"
        << "Service commands: (if no service is specified, all services for the server are "
           "affected)\n"
        << "  install SERVER [SERVICE]     Install/reinstall/update service(s). Non-destructive.\n"
        << "  list [SERVER] [SERVICE]      List status/details of all servers/server/service.\n"
        << "  edit [SERVER] [SERVICE]      Edit the configuration of velmora/server/service.\n"
        << "  COMMAND SERVER [SERVICE]     Run a command on service(s).\n"
        << "\n"
        << "Standard commands: install, uninstall, backup, restore, start, stop\n"
        << "\n"
        << "  ssh     SERVER [SERVICE]     Launch an interactive shell on a server or service\n"
        << "\n"
        << "Creation commands: (apply to the first local config directory)\n"
        << "  create-template TEMPLATE\n"
        << "  create-server   SERVER\n"
        << "  create-service  SERVER TEMPLATE SERVICE\n";
}

void printversion() {
    maketitle("Velmora version " + VERSION);
    std::cout << "Release date: " << RELEASE_DATE << "\n"
              << "Author:       " << AUTHOR << "\n"
              << "License:      " << LICENSE << "\n";
}

// Names given on the command line become path components and shell words; refuse any that
// could name another place. An empty operand is left to the command's own rule.
bool names_are_plain(std::initializer_list<std::pair<std::string, std::string>> names) {
    for (const auto& [kind, name] : names) {
        if (!check_plain_name(kind, name)) {
            return false;
        }
    }
    return true;
}

// Sets `server` and `services` to the server and its one named service, or every service of
// the server when none is named; returns false, changing nothing, without a server.
bool parseargs(const std::string& server_arg, const std::string& service_arg, std::string& server,
               std::vector<ServiceInfo>& services) {
    if (server_arg.empty()) {
        return false;
    }
    server = server_arg;
    if (service_arg.empty()) {
        services = get_server_services_info(server);
    } else {
        services.push_back(get_service_info(server, service_arg));
    }
    return true;
}

// Returns true when some service or the program itself offers `cmd`; prints the unknown
// command and the valid ones otherwise.
bool is_known_command(const std::string& cmd) {
    std::set<std::string> valid;
    get_all_used_commands(valid);
    valid.insert({"ssh", "edit", "_allservicesstatus"});
    if (valid.count(cmd) != 0) {
        return true;
    }
    std::cerr << "Error: Unknown command '" << cmd << "'\n"
              << "Valid commands: ";
    for (const auto& word : valid) {
        if (!word.empty() && word[0] != '_') {
            std::cerr << word << " ";
        }
    }
    std::cerr << "\n";
    return false;
}

int run_generic_command(const std::string& cmd, const args_t& args) {
    if (!is_known_command(cmd)) {
        return 1;
    }
    const std::string server_arg = args.size() > 2 ? args[2] : "";
    const std::string service_arg = args.size() > 3 ? args[3] : "";
    if (!names_are_plain({{"server", server_arg}, {"service", service_arg}})) {
        return 1;
    }
    std::string server;
    std::vector<ServiceInfo> services;
    if (!parseargs(server_arg, service_arg, server, services)) {
        return die("Error: " + cmd + " command requires server name and optionally service name");
    }
    if (localpath::server(server).empty()) {
        return die("Error: Server not found: " + server);
    }
    for (const auto& info : services) {
        service_runner runner(server, info.service_name);
        if (!runner.initialized()) {
            return die("Error: Failed to initialize service");
        }
        if (!runner.run_command(cmd)) {
            return die(cmd + " failed.");
        }
    }
    return 0;
}

// Steps after the configuration check: each handler gets the command word and the whole
// command line, and returns the exit status, or nullopt to fall through to the template
// command path.
using handler_t = std::optional<int> (*)(std::string& cmd, const args_t& args);

std::optional<int> cmd_server(std::string& cmd, const args_t& args) {
    switch (args.size()) {
        case 2:
            return list_servers() ? 0 : 1;
        case 3:
            if (!names_are_plain({{"server", args[2]}})) {
                return 1;
            }
            return show_server_details(args[2]) ? 0 : 1;
        case 4:
            cmd = "logs";
            return std::nullopt;
        default:
            return die("velmora server: too many arguments");
    }
}

// Returns true when the first `count` operands are there and none is empty: an empty name
// would make a create command write into the directory above the one it means.
bool has_operands(const args_t& args, std::size_t count) {
    if (args.size() < count + 2) {
        return false;
    }
    return std::none_of(args.begin() + 2, args.begin() + 2 + static_cast<std::ptrdiff_t>(count),
                        [](const std::string& operand) { return operand.empty(); });
}

std::optional<int> cmd_templates(std::string&, const args_t&) {
    return list_templates() ? 0 : 1;
}

std::optional<int> cmd_create_template(std::string&, const args_t& args) {
    if (!has_operands(args, 1)) {
        return die("Error: create-template requires a template name");
    }
    if (!names_are_plain({{"template", args[2]}})) {
        return 1;
    }
    return create_template(args[2]) ? 0 : 1;
}

std::optional<int> cmd_create_server(std::string&, const args_t& args) {
    if (!has_operands(args, 1)) {
        return die("Error: create-server requires a server name");
    }
    if (!names_are_plain({{"server", args[2]}})) {
        return 1;
    }
    return create_server(args[2]) ? 0 : 1;
}

std::optional<int> cmd_create_service(std::string&, const args_t& args) {
    if (!has_operands(args, 3)) {
        return die("Error: not enough arguments.\nvelmora create-service server template service");
    }
    if (!names_are_plain({{"server", args[2]}, {"template", args[3]}, {"service", args[4]}})) {
        return 1;
    }
    return create_service(args[2], args[3], args[4], false) ? 0 : 1;
}

std::optional<int> cmd_ssh(std::string&, const args_t& args) {
    if (args.size() > 3) {
        return std::nullopt;
    }
    if (args.size() < 3) {
        return die("Error: ssh requires a server name and optionally service name");
    }
    if (!names_are_plain({{"server", args[2]}})) {
        return 1;
    }
    return interactive_ssh(args[2], "bash") ? 0 : 1;
}

std::optional<int> cmd_edit(std::string&, const args_t& args) {
    if (args.size() != 3) {
        return std::nullopt;
    }
    if (!names_are_plain({{"server", args[2]}})) {
        return 1;
    }
    return edit_server(args[2]) ? 0 : 1;
}

std::optional<int> cmd_backup(std::string&, const args_t& args) {
    if (args.size() < 4) {
        return die("Error: backup requires a target server and target service to back up");
    }
    if (!names_are_plain({{"server", args[2]}, {"service", args[3]}})) {
        return 1;
    }
    return main_commands::backup(args, false);
}

std::optional<int> cmd_restore(std::string&, const args_t& args) {
    if (args.size() < 4) {
        return die(
            "Error: restore requires a target server, target service the backup file to restore");
    }
    if (!names_are_plain({{"server", args[2]},
                          {"service", args[3]},
                          {"backup file", args.size() > 4 ? args[4] : ""}})) {
        return 1;
    }
    return main_commands::restore(args, false);
}

struct command_entry {
    std::string_view word;
    handler_t handler;
};

constexpr command_entry kCommands[] = {
    {"server", cmd_server},
    {"servers", cmd_server},
    {"list", cmd_server},
    {"view", cmd_server},
    {"templates", cmd_templates},
    {"create-template", cmd_create_template},
    {"create-server", cmd_create_server},
    {"create-service", cmd_create_service},
    {"ssh", cmd_ssh},
    {"edit", cmd_edit},
    {"backup", cmd_backup},
    {"backups", cmd_backup},
    {"restore", cmd_restore},
};

void print_config_directories() {
    std::cout << "Config directories: ";
    for (const auto& dir : gConfig().get_local_config_directories()) {
        std::cout << "[" << dir << "] ";
    }
    std::cout << "\n";
}

bool is_help_word(const std::string& cmd) {
    for (const char* word : {"help", "-h", "--help", "h", "halp"}) {
        if (cmd == word) {
            return true;
        }
    }
    return false;
}

int edit_user_config() {
    const std::string file = localfile::velmora_env();
    if (file.empty()) {
        return die("Error: Couldn't determine the user configuration file");
    }
    std::filesystem::create_directories(get_parent(file));
    edit_file(file, "Please ensure any directories you have introduced in the config file exist.");
}

constexpr std::string_view kJsonFlag = "--json";

// Removes every --json after the program's path from `args`; returns whether there was one.
bool take_json_flag(args_t& args) {
    const auto kept = std::remove(args.begin() + 1, args.end(), kJsonFlag);
    const bool found = kept != args.end();
    args.erase(kept, args.end());
    return found;
}

bool is_overview_word(const std::string& cmd) {
    return cmd == "server" || cmd == "servers" || cmd == "list" || cmd == "view";
}

// The JSON forms of the overview and of one server (REQUIRES: args[1] is an overview word);
// nothing else is printed on standard output.
int run_json(const args_t& args) {
    if (args.size() > 3) {
        return die("Error: --json is only understood by list and server");
    }
    if (args.size() == 2) {
        return list_servers(true) ? 0 : 1;
    }
    if (!names_are_plain({{"server", args[2]}})) {
        return 1;
    }
    return show_server_details(args[2], true) ? 0 : 1;
}

int run_configured(int argc, char** argv) {
    gConfig().load_config();
    if (argc < 2) {
        print_help();
        return 0;
    }
    args_t args(argv, argv + argc);
    if (args[1] == "autocomplete") {
        autocomplete(args);
        return 0;
    }
    const bool json = take_json_flag(args);
    if (json && (args.size() < 2 || !is_overview_word(args[1]))) {
        return die("Error: --json is only understood by list and server");
    }
    std::string cmd = args[1];
    if (cmd == "init") {
        return main_commands::init(args);
    }
    if (is_help_word(cmd)) {
        print_help();
        return 0;
    }
    if (cmd == "edit" && argc == 2) {
        return edit_user_config();
    }
    if (!gConfig().is_config_set()) {
        return die(
            "Please run 'velmora init <path>' to initialise the user directory and create a "
            "configuration file.");
    }
    if (json) {
        return run_json(args);
    }
    print_config_directories();
    for (const auto& entry : kCommands) {
        if (cmd == entry.word) {
            if (auto status = entry.handler(cmd, args)) {
                return *status;
            }
            break;
        }
    }
    return run_generic_command(cmd, args);
}

}  // namespace

int main(int argc, char** argv) {
    server_env_manager::keep_records_for_run();
    const std::string cmd = safearg(argc, argv, 1);
    try {
        if (cmd == "hash") {
            return hash_demo_raw(safearg(argc, argv, 2));
        }
        if (cmd == "makesafecmd") {
            std::cout << makesafecmd(safearg(argc, argv, 2)) << "\n";
            return 0;
        }
    } catch (const std::exception& e) {
        return die("Error: " + std::string(e.what()));
    }
    // The words every Unix tool knows answer as `version` does, before any configuration.
    if (cmd == "version" || cmd == "--version" || cmd == "-V") {
        printversion();
        return 0;
    }
    if (cmd == "assert") {
        vel::assert_fail("safearg(argc,argv,1) != \"assert\"",
                         {std::filesystem::path(__FILE__).filename(), __LINE__, "main"},
                         "Hello! Here is an assert.");
    }
    try {
        return run_configured(argc, argv);
    } catch (const std::exception& e) {
        return die("Error: " + std::string(e.what()));
    }
}

}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::main(argc, argv);
}
