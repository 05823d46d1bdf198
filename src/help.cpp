// The help text, printed from the command table's help lines.
#include "help.h"

#include <iostream>

#include "config.h"
#include "utils.h"
#include "version.h"

namespace velmora {
namespace {

void print_section(const command_table& table, section where) {
    for (const command_row& row : table) {
        for (const help_line& line : row.help) {
            if (line.where == where) {
                std::cout << line.text << "\n";
            }
        }
    }
}

}  // namespace

void print_help(const command_table& table) {
    std::cout << "\n";
    maketitle("Velmora version " + VERSION);
    std::cout << "\nA tool for managing server configurations\n\nvelmora ...\n";
    print_section(table, section::always);
    if (!gConfig().is_config_set()) {
        print_section(table, section::unconfigured);
        std::cout << "\nOther commands available once initialised.\n";
        return;
    }
    print_section(table, section::configured);
    std::cout << "\n\nService commands: (if no service is specified, all services for the "
                 "server are affected)\n";
    print_section(table, section::service);
    std::cout << "\nStandard commands: install, uninstall, backup, restore, start, stop\n\n";
    print_section(table, section::session);
    std::cout << "\nCreation commands: (apply to the first local config directory)\n";
    print_section(table, section::creation);
}

}  // namespace velmora
