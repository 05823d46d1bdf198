// init, and the command-line forms of backup and restore.
#include "main_commands.h"

#include <iostream>
#include <string>
#include <vector>

#include "backups.h"
#include "config.h"
#include "readmes.h"
#include "report.h"
#include "user_config_file.h"

namespace velmora::main_commands {
namespace {

// Prints what the operator can do next with the directories now registered.
void print_init_summary(const std::vector<std::string>& dirs) {
    if (dirs.size() == 1) {
        std::cout << "Velmora is now initialised and you can add a server with 'velmora "
                     "create-server <server-name>'\n";
        return;
    }
    std::cout << "Velmora will now use all of the following directories for configuration:\n";
    for (const auto& dir : dirs) {
        std::cout << "  " << dir << "\n";
    }
    std::cout << "You can edit the config file manually with:   velmora edit\n";
}

}  // namespace

// The operand is args[2], after the program and command names. The directory is registered and
// saved before anything is reported, and an exception from any step ends in status 1.
int init(const std::vector<std::string>& args) {
    // An empty operand names no directory either.
    if (args.size() < 3 || args[2].empty()) {
        error("init command requires a directory argument");
        return 1;
    }
    try {
        // Without HOME there is no configuration file to register the directory in.
        if (localfile::velmora_env().empty()) {
            error("Couldn't determine the user configuration file");
            return 1;
        }
        config& cfg = gConfig();
        // A refusal returns before save_config, so nothing is written to disk.
        if (!cfg.add_local_config_directory(args[2])) {
            return 1;
        }
        cfg.save_config();
        // Read back from the list so that the message and the README path use the directory as it
        // was stored; this relies on the new entry being the last one.
        const std::string dir = cfg.get_local_config_directories().back();
        std::cout << "Config directory added: " << dir << "\n";
        create_readme_local_config_dir(dir + "/README.txt");
        print_init_summary(cfg.get_local_config_directories());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error in init: " << e.what() << "\n";
        return 1;
    }
}

int backup(const std::vector<std::string>& args, bool silent) {
    // Program, command, server and service make four entries, so args[2] and args[3] exist past
    // this check.
    if (args.size() < 4) {
        error("backup command requires a server name and service name");
        return 1;
    }
    return backups::backup(args[2], args[3], silent);
}

int restore(const std::vector<std::string>& args, bool silent) {
    // One more than backup needs: the backup file is args[4].
    if (args.size() < 5) {
        return error_status(
            "not enough arguments.  velmora restore <server> <service> <backup-file>");
    }
    return backups::restore(args[2], args[3], args[4], silent);
}

}  // namespace velmora::main_commands
