// The process entry: early commands, configuration, help, and dispatch of one command word.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autocomplete.h"
#include "color.h"
#include "commands.h"
#include "config.h"
#include "files.h"
#include "handover.h"
#include "hash.h"
#include "report.h"
#include "server_env_manager.h"
#include "title_box.h"
#include "user_config_file.h"
#include "version.h"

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

namespace {

using args_t = std::vector<std::string>;

std::string safearg(int argc, char** argv, int index) {
    return index < argc ? std::string(argv[index]) : std::string();
}

int die(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

void printversion() {
    maketitle("Velmora version " + VERSION);
    std::cout << "Release date: " << RELEASE_DATE << "\n"
              << "Author:       " << AUTHOR << "\n"
              << "License:      " << LICENSE << "\n";
}

void print_config_directories() {
    std::cout << "Config directories: ";
    for (const auto& dir : gConfig().get_local_config_directories()) {
        std::cout << "[" << dir << "] ";
    }
    std::cout << "\n";
}

// Returns only when there is no configuration file to edit: the editor replaces the process.
int edit_user_config() {
    const std::string file = localfile::velmora_env();
    if (!file.empty()) {
        std::filesystem::create_directories(get_parent(file));
        edit_file(file,
                  "Please ensure any directories you have introduced in the config file exist.");
    }
    return error_status("Couldn't determine the user configuration file");
}

constexpr std::string_view kJsonFlag = "--json";

// Removes every --json after the program's path from `args`; returns whether there was one.
bool take_json_flag(args_t& args) {
    const auto kept = std::remove(args.begin() + 1, args.end(), kJsonFlag);
    const bool found = kept != args.end();
    args.erase(kept, args.end());
    return found;
}

int run_configured(int argc, char** argv) {
    gConfig().load_config();
    if (argc < 2) {
        commands::print_help();
        return 0;
    }
    args_t args(argv, argv + argc);
    if (args[1] == "autocomplete") {
        autocomplete(args);
        return 0;
    }
    const bool json = take_json_flag(args);
    if (json && (args.size() < 2 || !commands::takes_json(args[1]))) {
        return error_status("--json is only understood by list and server");
    }
    if (const int status = commands::run_unconfigured(args); status >= 0) {
        return status;
    }
    if (args[1] == "edit" && argc == 2) {
        return edit_user_config();
    }
    if (!gConfig().is_config_set()) {
        return die(
            "Please run 'velmora init <path>' to initialise the user directory and create a "
            "configuration file.");
    }
    if (json) {
        return commands::run_json(args);
    }
    print_config_directories();
    return commands::run_configured(args);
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
        return error_status(e.what());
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
        return error_status(e.what());
    }
}

}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::main(argc, argv);
}
