// The command table: one row per command, read by the dispatch, the help, the
// template-command path and completion.
#include "commands.h"

#include <filesystem>
#include <iostream>

#include "autocomplete.h"
#include "backups.h"
#include "config.h"
#include "directories.h"
#include "files.h"
#include "hash.h"
#include "help.h"
#include "init.h"
#include "names.h"
#include "overview.h"
#include "remote_line.h"
#include "report.h"
#include "server_env_manager.h"
#include "servers.h"
#include "services.h"
#include "sessions.h"
#include "template_path.h"
#include "templates.h"
#include "title_box.h"
#include "user_config_file.h"
#include "version.h"

namespace velmora::commands {
namespace {

// Each handler gets the operands its row's rule let through, names checked.

int cmd_hash(const command_line& line) {
    // The row sets no minimum, so `hash` typed alone gets here too; operand() then yields "" where
    // indexing the vector would read past its end. The result of the call is the exit status.
    return hash_demo_raw(operand(line.args, 0));
}

// The operand is a text, so it arrives without a name check, and just the first one is read:
// `makesafecmd "echo hi"` passes on `echo hi`, while `makesafecmd echo hi` passes on `echo` alone.
int cmd_makesafecmd(const command_line& line) {
    std::cout << makesafecmd(operand(line.args, 0)) << "\n";
    return 0;
}

void printversion() {
    maketitle("Velmora version " + VERSION);
    std::cout << "Release date: " << RELEASE_DATE << "\n"
              << "Author:       " << AUTHOR << "\n"
              << "License:      " << LICENSE << "\n";
}

// Being an early command, it runs before config::load_config, which throws on an invalid colour
// setting, so the version can be shown even when the configuration is unusable. The row names no
// operands and sets no maximum, so extra words are ignored.
int cmd_version(const command_line&) {
    printversion();
    return 0;
}

// Shows the assertion report, for the place the entry stands.
int cmd_assert(const command_line& line) {
    // The location comes from the command line, so the report points at the program's entry and
    // not at this call. No return statement follows: the handler relies on assert_fail not coming
    // back.
    vel::assert_fail("safearg(argc,argv,1) != \"assert\"", line.entry, "Hello! Here is an assert.");
}

// The row is raw, so the arguments still hold the options as typed: a half-finished `--di` reaches
// completion instead of being refused as an option the command does not take.
int cmd_autocomplete(const command_line& line) {
    // Calling table() from a handler does not re-enter its construction: the rows store just the
    // handler's address, and the table is complete before a handler can be reached through it.
    autocomplete(line.args, table());
    return 0;
}

// A command line with no command word ends up here as well, through the row's `without_word`. The
// loaded phase is enough for it, so help works before a config directory has been registered.
int cmd_help(const command_line&) {
    print_help(table());
    return 0;
}

int cmd_init(const command_line& line) {
    // Index 2 skips the program and the command word. The unchecked access depends on the row's
    // `min` of 1, and its `nonempty` turns away `init ""`; with a `min` of 0, `init` alone would
    // read past the end.
    return init_config_directory(line.args[2]);
}

// Returns only when there is no configuration file to edit: the editor replaces the process.
int edit_user_config() {
    // This is the same path config::read_file loads, so what is edited here is what the next run
    // reads. An empty path means that no location could be worked out.
    const std::string file = localfile::velmora_env();
    if (!file.empty()) {
        // On a first run the directory may not exist yet, and an editor could not save into it, so
        // it is created before the editor starts. An existing directory is left as it is; a
        // failure throws and the editor is not started.
        std::filesystem::create_directories(get_parent(file));
        edit_file(file,
                  "Please ensure any directories you have introduced in the config file exist.");
    }
    return error_status("Couldn't determine the user configuration file");
}

// Handles no operand or one. The row's `template_from` is 2, so `edit web1 nginx` runs as a
// template command and does not come here.
int cmd_edit(const command_line& line) {
    // This test has to precede the access to args[2]: the row sets no minimum, and `edit` alone
    // has only indexes 0 and 1. That form also runs before the configuration is set, so its branch
    // must not count on registered directories.
    if (operand_count(line.args) == 0) {
        return edit_user_config();
    }
    // The callee reports success as true while an exit status reports it as 0, hence the
    // conversion, which recurs in the handlers below wherever a bool comes back.
    return edit_server(line.args[2]) ? 0 : 1;
}

// With two operands the row hands over to its `template_as` word, so `list web1 nginx` runs as
// `logs web1 nginx` and this handler sees at most a server name.
int cmd_server(const command_line& line) {
    if (operand_count(line.args) == 0) {
        // These options take no value, so their stored value is "" and option_value could not tell
        // a given one from an absent one; has_option tests for presence instead. They shape the
        // list and are not passed to the details of a single server.
        return list_servers({.plain = has_option(line, kPlainOption),
                             .sort = has_option(line, kSortOption),
                             .progress = has_option(line, kProgressOption)})
                   ? 0
                   : 1;
    }
    return show_server_details(line.args[2]) ? 0 : 1;
}

// Takes the place of cmd_server for `--json`. The row's json form allows at most one operand, so
// the two cases here cover what it accepts.
int cmd_server_json(const command_line& line) {
    if (operand_count(line.args) == 0) {
        // Fields not named here keep their defaults, so `--plain`, `--sort` and `--progress` do
        // not reach the JSON list.
        return list_servers({.json = true}) ? 0 : 1;
    }
    return show_server_details(line.args[2], true) ? 0 : 1;
}

int cmd_templates(const command_line&) {
    return list_templates() ? 0 : 1;
}

int cmd_ssh(const command_line& line) {
    // The row's `min` of 1 guarantees args[2]. A service operand makes it a template command, so
    // what is left here is the shell on the server itself.
    return interactive_ssh(line.args[2], "bash") ? 0 : 1;
}

int cmd_create_template(const command_line& line) {
    return create_template(line.args[2]) ? 0 : 1;
}

// The name becomes a path component. It has passed the plain-name check and the row's `nonempty`,
// without which `create-server ""` would mean the parent directory.
int cmd_create_server(const command_line& line) {
    return create_server(line.args[2]) ? 0 : 1;
}

int cmd_create_service(const command_line& line) {
    const args_t& args = line.args;
    // The row's `min` of 3 makes indexes 2 to 4 valid, and their order follows its `kinds`:
    // `create-service web1 nginx site` passes server web1, template nginx, service site. All three
    // are strings, so the compiler would not notice a swap; change both places together.
    return create_service(args[2], args[3], args[4], false) ? 0 : 1;
}

// The row fans out, so for a target that names several servers the command is run on each of them.
int cmd_backup(const command_line& line) {
    const args_t& args = line.args;
    // Since `min` is 1, a count other than 1 means at least two operands, which makes args[3]
    // valid. A third operand is not read, as the row names two kinds and sets no maximum.
    return operand_count(args) == 1 ? backups::backup_server(args[2])
                                    : backups::backup(args[2], args[3]);
}

int cmd_restore(const command_line& line) {
    const args_t& args = line.args;
    // The row's `min` of 2 guarantees server and service, so exactly two means that the file is
    // missing: `restore web1 nginx` lists the backups and restores nothing, with or without
    // `--yes`.
    if (operand_count(args) == 2) {
        return backups::print_backups(args[2], args[3]);
    }
    // At least three operands are present here, so args[4] exists. The last argument says whether
    // to ask first, hence the negation: `--yes` given passes false, and leaving it out passes
    // true.
    return backups::restore(args[2], args[3], args[4], !has_option(line, kYesOption));
}

// The options of every command that runs on a target's servers.
const option_row kParallel = {kParallelOption, "N", "Run on at most N servers at once"};
// With N = 2 and servers a, b, c, d and e, the batches are a b, then c d, then e; if b fails, c, d
// and e are not started. The space that ends the first literal matters, because adjacent literals
// are joined as they stand.
const option_row kSerial = {kSerialOption, "N",
                            "Run N servers at a time in name order; stop after a batch "
                            "where one failed"};

}  // namespace

// The lookups in the command table need exactly what this function must keep providing: one row
// without words, which catches template commands, and one `without_word` row, which is `help`.
// Each word stands in a single row, so the order of rows does not decide which command a word
// means.
const command_table& table() {
    using enum operand_kind;
    // Built on the first call and constant afterwards, so references to rows stay valid for the
    // rest of the run. Designated initialisers must follow the field order of command_row, and a
    // field left out takes its default: phase `configured`, and no switch to a template command.
    // The rows with `template_from = 0` have a null handler, since every count of operands sends
    // them down the template path.
    static const command_table rows = {
        {.words = {"hash"},
         .when = phase::early,
         .operands = {.kinds = {path}},
         .usage = "PATH",
         .summary = "Print the hash of the tree at PATH.",
         .handler = cmd_hash},
        {.words = {"makesafecmd"},
         .when = phase::early,
         .operands = {.kinds = {text}},
         .usage = "TEXT",
         .summary = "Print the remote line that runs TEXT.",
         .handler = cmd_makesafecmd},
        // The words every Unix tool knows answer as `version` does, before any configuration.
        {.words = {"version", "--version", "-V"},
         .when = phase::early,
         .summary = "Show the version and its release details.",
         .handler = cmd_version},
        {.words = {"assert"},
         .when = phase::early,
         .summary = "Show the assertion report.",
         .handler = cmd_assert},
        {.words = {"autocomplete"},
         .when = phase::loaded,
         .raw = true,
         .handler = cmd_autocomplete},
        {.words = {"help", "-h", "--help", "h", "halp"},
         .when = phase::loaded,
         .without_word = true,
         .help = {{section::always, "  help           Show this help message"}},
         .summary = "Show the help message.",
         .completes = {"help"},
         .handler = cmd_help},
        {.words = {"init"},
         .when = phase::loaded,
         .operands = {.kinds = {path},
                      .min = 1,
                      .nonempty = true,
                      .too_few = "init command requires a directory argument"},
         .help = {{section::always,
                   "  init DIR       Add DIR as a local server config directory "
                   "(can add several)"}},
         .usage = "DIR",
         .summary = "Add DIR as a local server config directory (can add several).",
         .completes = {"init"},
         .handler = cmd_init},
        // The template command the help names first.
        {.words = {"install"},
         .template_from = 0,
         .help = {{section::service,
                   "  install SERVER [SERVICE]     Install/reinstall/update service(s). "
                   "Non-destructive."}},
         .usage = "TARGET [SERVICE]",
         .summary = "Install/reinstall/update service(s). Non-destructive.",
         .options = {{kDiffOption,
                      {},
                      "Show which files would be created, changed or deleted; change nothing"},
                     kParallel,
                     kSerial},
         .fans_out = true},
        {.words = {"server", "servers", "list", "view"},
         .operands = {.kinds = {server, service},
                      .max = 2,
                      .too_many = "velmora server: too many arguments"},
         .template_from = 2,
         .template_as = "logs",
         .help = {{section::configured, "  server NAME    Show details for specific server"},
                  {section::service,
                   "  list [SERVER] [SERVICE]      List status/details of all "
                   "servers/server/service."}},
         .usage = "[SERVER] [SERVICE]",
         .summary = "List status/details of all servers/server/service.",
         .options = {{kPlainOption, {}, "One tab-separated line per server, no box or colour"},
                     {kProgressOption, {}, "Count the answers on standard error meanwhile"},
                     {kSortOption, {}, "Sort the rows by name"}},
         .completes = {"server", "list"},
         .handler = cmd_server,
         .json = {.run = cmd_server_json, .max = 1}},
        {.words = {"templates"},
         .help = {{section::configured, "  templates      List all available templates"}},
         .summary = "List all available templates.",
         .completes = {"templates"},
         .completes_operands = false,
         .handler = cmd_templates},
        // Alone it edits the user configuration, before init too; with a server, its server.env;
        // with a service, its service.env.
        {.words = {"edit"},
         .alone = phase::loaded,
         .operands = {.kinds = {server, service}},
         .template_from = 2,
         .template_word = true,
         .help = {{section::unconfigured, "  edit           Edit the configuration of velmora"},
                  {section::service,
                   "  edit [SERVER] [SERVICE]      Edit the configuration of "
                   "velmora/server/service."}},
         .usage = "[SERVER] [SERVICE]",
         .summary = "Edit the configuration of velmora/server/service.",
         .completes = {"edit"},
         .handler = cmd_edit},
        // Every other word: a command some template offers.
        {.template_from = 0,
         .help = {{section::service,
                   "  COMMAND SERVER [SERVICE]     Run a command on service(s)."}},
         .usage = "TARGET [SERVICE]",
         .summary = "Run a command on service(s).",
         .options = {kParallel, kSerial}},
        {.words = {"ssh"},
         .operands = {.kinds = {server, service},
                      .min = 1,
                      .too_few = "ssh requires a server name and optionally service name"},
         .template_from = 2,
         .template_word = true,
         .help = {{section::session,
                   "  ssh     SERVER [SERVICE]     Launch an interactive shell on a server or "
                   "service"}},
         .usage = "TARGET [SERVICE]",
         .summary =
             "Launch an interactive shell on a server or service; with -- COMMAND [ARG...],\n"
             "run that command line on every server of TARGET.",
         .options = {kParallel, kSerial},
         .completes = {"ssh"},
         .handler = cmd_ssh},
        {.words = {"create-template"},
         .operands = {.kinds = {new_template},
                      .min = 1,
                      .nonempty = true,
                      .too_few = "create-template requires a template name"},
         .help = {{section::creation, "  create-template TEMPLATE"}},
         .usage = "TEMPLATE",
         .summary = "Create a template in the first local config directory.",
         .completes = {"create-template"},
         .handler = cmd_create_template},
        {.words = {"create-server"},
         .operands = {.kinds = {new_server},
                      .min = 1,
                      .nonempty = true,
                      .too_few = "create-server requires a server name"},
         .help = {{section::creation, "  create-server   SERVER"}},
         .usage = "SERVER",
         .summary = "Create a server in the first local config directory.",
         .completes = {"create-server"},
         .handler = cmd_create_server},
        {.words = {"create-service"},
         .operands = {.kinds = {server, template_name, new_service},
                      .min = 3,
                      .nonempty = true,
                      .too_few = "not enough arguments.\nvelmora create-service server template "
                                 "service"},
         .help = {{section::creation, "  create-service  SERVER TEMPLATE SERVICE"}},
         .usage = "SERVER TEMPLATE SERVICE",
         .summary = "Create a service of TEMPLATE on SERVER.",
         .completes = {"create-service"},
         .handler = cmd_create_service},
        {.words = {"backup", "backups"},
         .operands = {.kinds = {server, service},
                      .min = 1,
                      .too_few = "backup requires a target server and target service to back up"},
         .usage = "TARGET [SERVICE]",
         .summary = "Back up SERVICE of the server, or each of its services that has a backup\n"
                    "script, into the local backup directory.",
         .options = {kParallel, kSerial},
         .handler = cmd_backup,
         .fans_out = true},
        {.words = {"restore"},
         .operands = {.kinds = {server, service, backup_file},
                      .min = 2,
                      .too_few = "restore requires a target server, target service the backup "
                                 "file to restore"},
         .usage = "SERVER SERVICE [BACKUP_FILE]",
         .summary = "Restore SERVICE of SERVER from a backup file; without one, list the\n"
                    "backups to choose from, newest first.",
         .options = {{kYesOption, {}, "Restore without asking"}},
         .handler = cmd_restore},
        // The agent's hidden status script, which the overview runs; typed, it is a template
        // command like any other.
        {.words = {"_allservicesstatus"},
         .template_from = 0,
         .template_word = true,
         .usage = "TARGET [SERVICE]",
         .summary = "Print the status of the services, as the overview reads it.",
         .options = {kParallel, kSerial},
         .fans_out = true},
    };
    // A reference to the one static table is returned, so callers share the same rows and a call
    // after the first costs no rebuilding.
    return rows;
}

}  // namespace velmora::commands
