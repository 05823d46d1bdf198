// The table of command words: help, dispatch, the template-command path's own words and
// completion's first word all read it.
#include "commands.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <string_view>

#include "backups.h"
#include "config.h"
#include "directories.h"
#include "handover.h"
#include "main_commands.h"
#include "names.h"
#include "overview.h"
#include "report.h"
#include "servers.h"
#include "template_path.h"
#include "templates.h"
#include "title_box.h"
#include "version.h"

namespace velmora::commands {
namespace {

int die(const std::string& message) {
    std::cerr << message << "\n";
    return 1;
}

// Where a help line is printed; the help prints the sections in this order.
enum class section { always, unconfigured, configured, service, session, creation };

struct help_line {
    section where;
    std::string_view text;
};

// How many operands a command needs before its handler runs, and the error without them.
// `nonempty`: an empty operand counts as missing (a create command would write into the
// directory above the one it means).
struct operand_rule {
    std::size_t min = 0;
    bool nonempty = false;
    std::string_view too_few = {};
};

using handler_t = int (*)(const args_t& args);

// One command: its words, its operand rule, its help lines and its handler. An entry without
// a handler is the template-command path; one without words documents that path in the help.
struct command_entry {
    std::vector<std::string_view> words = {};
    operand_rule operands = {};
    std::vector<help_line> help = {};
    bool needs_config = true;
    // The words completion offers for it.
    std::vector<std::string_view> completes = {};
    // Also a word of the template-command path, which takes it with more operands.
    bool template_word = false;
    handler_t handler = nullptr;
    // The --json form, for the words that have one.
    handler_t json = nullptr;
};

int run_generic_command(const std::string& cmd, const args_t& args);

std::string operand(const args_t& args, std::size_t index) {
    return args.size() > index + 2 ? args[index + 2] : "";
}

// Operands become path components and shell words: each handler refuses any that could name
// another place (an empty one is left to the command's own rule).

int cmd_help(const args_t&) {
    print_help();
    return 0;
}

int cmd_init(const args_t& args) {
    return main_commands::init(args);
}

int cmd_server(const args_t& args) {
    switch (args.size()) {
        case 2:
            return list_servers() ? 0 : 1;
        case 3:
            if (!check_plain_name({{"server", args[2]}})) {
                return 1;
            }
            return show_server_details(args[2]) ? 0 : 1;
        case 4:
            return run_generic_command("logs", args);
        default:
            return die("velmora server: too many arguments");
    }
}

int cmd_server_json(const args_t& args) {
    if (args.size() > 3) {
        return error_status("--json is only understood by list and server");
    }
    if (args.size() == 2) {
        return list_servers(true) ? 0 : 1;
    }
    if (!check_plain_name({{"server", args[2]}})) {
        return 1;
    }
    return show_server_details(args[2], true) ? 0 : 1;
}

int cmd_templates(const args_t&) {
    return list_templates() ? 0 : 1;
}

int cmd_create_template(const args_t& args) {
    if (!check_plain_name({{"template", args[2]}})) {
        return 1;
    }
    return create_template(args[2]) ? 0 : 1;
}

int cmd_create_server(const args_t& args) {
    if (!check_plain_name({{"server", args[2]}})) {
        return 1;
    }
    return create_server(args[2]) ? 0 : 1;
}

int cmd_create_service(const args_t& args) {
    if (!check_plain_name({{"server", args[2]}, {"template", args[3]}, {"service", args[4]}})) {
        return 1;
    }
    return create_service(args[2], args[3], args[4], false) ? 0 : 1;
}

int cmd_ssh(const args_t& args) {
    if (args.size() > 3) {
        return run_generic_command("ssh", args);
    }
    if (!check_plain_name({{"server", args[2]}})) {
        return 1;
    }
    return interactive_ssh(args[2], "bash") ? 0 : 1;
}

int cmd_edit(const args_t& args) {
    if (args.size() != 3) {
        return run_generic_command("edit", args);
    }
    if (!check_plain_name({{"server", args[2]}})) {
        return 1;
    }
    return edit_server(args[2]) ? 0 : 1;
}

int cmd_backup(const args_t& args) {
    if (!check_plain_name({{"server", args[2]}, {"service", args[3]}})) {
        return 1;
    }
    return backups::backup(args[2], args[3], false);
}

int cmd_restore(const args_t& args) {
    if (!check_plain_name(
            {{"server", args[2]}, {"service", args[3]}, {"backup file", operand(args, 2)}})) {
        return 1;
    }
    return main_commands::restore(args, false);
}

const std::vector<command_entry>& table() {
    static const std::vector<command_entry> entries = {
        {.words = {"help", "-h", "--help", "h", "halp"},
         .help = {{section::always, "  help           Show this help message"}},
         .needs_config = false,
         .completes = {"help"},
         .handler = cmd_help},
        {.words = {"init"},
         .help = {{section::always,
                   "  init DIR       Add DIR as a local server config directory "
                   "(can add several)"}},
         .needs_config = false,
         .completes = {"init"},
         .handler = cmd_init},
        {.help = {{section::service,
                   "  install SERVER [SERVICE]     Install/reinstall/update service(s). "
                   "Non-destructive."}}},
        {.words = {"server", "servers", "list", "view"},
         .help = {{section::configured, "  server NAME    Show details for specific server"},
                  {section::service,
                   "  list [SERVER] [SERVICE]      List status/details of all "
                   "servers/server/service."}},
         .completes = {"server", "list"},
         .handler = cmd_server,
         .json = cmd_server_json},
        {.words = {"templates"},
         .help = {{section::configured, "  templates      List all available templates"}},
         .completes = {"templates"},
         .handler = cmd_templates},
        {.words = {"edit"},
         .help = {{section::unconfigured, "  edit           Edit the configuration of velmora"},
                  {section::service,
                   "  edit [SERVER] [SERVICE]      Edit the configuration of "
                   "velmora/server/service."}},
         .completes = {"edit"},
         .template_word = true,
         .handler = cmd_edit},
        {.help = {{section::service,
                   "  COMMAND SERVER [SERVICE]     Run a command on service(s)."}}},
        {.words = {"ssh"},
         .operands = {1, false, "ssh requires a server name and optionally service name"},
         .help = {{section::session,
                   "  ssh     SERVER [SERVICE]     Launch an interactive shell on a server or "
                   "service"}},
         .completes = {"ssh"},
         .template_word = true,
         .handler = cmd_ssh},
        {.words = {"create-template"},
         .operands = {1, true, "create-template requires a template name"},
         .help = {{section::creation, "  create-template TEMPLATE"}},
         .completes = {"create-template"},
         .handler = cmd_create_template},
        {.words = {"create-server"},
         .operands = {1, true, "create-server requires a server name"},
         .help = {{section::creation, "  create-server   SERVER"}},
         .completes = {"create-server"},
         .handler = cmd_create_server},
        {.words = {"create-service"},
         .operands = {3, true,
                      "not enough arguments.\nvelmora create-service server template "
                      "service"},
         .help = {{section::creation, "  create-service  SERVER TEMPLATE SERVICE"}},
         .completes = {"create-service"},
         .handler = cmd_create_service},
        {.words = {"backup", "backups"},
         .operands = {2, false, "backup requires a target server and target service to back up"},
         .handler = cmd_backup},
        {.words = {"restore"},
         .operands = {2, false,
                      "restore requires a target server, target service the backup file "
                      "to restore"},
         .handler = cmd_restore},
        // The agent's hidden status script, which the overview runs; typed, it is a template
        // command like any other.
        {.words = {"_allservicesstatus"}, .template_word = true},
    };
    return entries;
}

const command_entry* find_entry(const std::string& word) {
    for (const command_entry& entry : table()) {
        if (std::find(entry.words.begin(), entry.words.end(), word) != entry.words.end()) {
            return &entry;
        }
    }
    return nullptr;
}

// Returns true when the operands the entry needs are there; prints its message otherwise.
bool has_operands(const operand_rule& rule, const args_t& args) {
    if (args.size() < rule.min + 2) {
        return false;
    }
    return !rule.nonempty ||
           std::none_of(args.begin() + 2, args.begin() + 2 + static_cast<std::ptrdiff_t>(rule.min),
                        [](const std::string& word) { return word.empty(); });
}

int run_entry(const command_entry& entry, const args_t& args) {
    if (entry.handler == nullptr) {
        return run_generic_command(args[1], args);
    }
    if (!has_operands(entry.operands, args)) {
        return error_status(entry.operands.too_few);
    }
    return entry.handler(args);
}

void print_section(section where) {
    for (const command_entry& entry : table()) {
        for (const help_line& line : entry.help) {
            if (line.where == where) {
                std::cout << line.text << "\n";
            }
        }
    }
}

// The words of the entries the template-command path also takes.
std::set<std::string> template_words() {
    std::set<std::string> words;
    for (const command_entry& entry : table()) {
        if (entry.template_word) {
            words.insert(entry.words.begin(), entry.words.end());
        }
    }
    return words;
}

int run_generic_command(const std::string& cmd, const args_t& args) {
    return template_path::run(cmd, args, template_words());
}

}  // namespace

bool takes_json(const std::string& word) {
    const command_entry* entry = find_entry(word);
    return entry != nullptr && entry->json != nullptr;
}

int run_json(const args_t& args) {
    return find_entry(args[1])->json(args);
}

int run_unconfigured(const args_t& args) {
    const command_entry* entry = find_entry(args[1]);
    if (entry == nullptr || entry->needs_config) {
        return -1;
    }
    return run_entry(*entry, args);
}

int run_configured(const args_t& args) {
    const command_entry* entry = find_entry(args[1]);
    if (entry == nullptr) {
        return run_generic_command(args[1], args);
    }
    return run_entry(*entry, args);
}

void print_help() {
    std::cout << "\n";
    maketitle("Velmora version " + VERSION);
    std::cout << "\nA tool for managing server configurations\n\nvelmora ...\n";
    print_section(section::always);
    if (!gConfig().is_config_set()) {
        print_section(section::unconfigured);
        std::cout << "\nOther commands available once initialised.\n";
        return;
    }
    print_section(section::configured);
    std::cout << "\n\nService commands: (if no service is specified, all services for the "
                 "server are affected)\n";
    print_section(section::service);
    std::cout << "\nStandard commands: install, uninstall, backup, restore, start, stop\n\n";
    print_section(section::session);
    std::cout << "\nCreation commands: (apply to the first local config directory)\n";
    print_section(section::creation);
}

std::vector<std::string> completion_words(bool configured) {
    std::vector<std::string> words;
    for (const command_entry& entry : table()) {
        if (configured || !entry.needs_config) {
            words.insert(words.end(), entry.completes.begin(), entry.completes.end());
        }
    }
    return words;
}

}  // namespace velmora::commands
