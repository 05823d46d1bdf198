// `init DIR`: registering a local config directory, and the README placed in a new one.
#include "init.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "config.h"
#include "directories.h"
#include "report.h"
#include "user_config_file.h"

namespace velmora {
namespace {

// Writes the README text and a newline to `path` when nothing exists there.
void create_readme_local_config_dir(const std::string& path) {
    if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
        return;
    }
    std::ofstream out(path);
    out << local_config_dir_readme() << "\n";
    out.close();
    if (out.fail()) {
        warning("Unable to write the README file: ", path);
    }
}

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

int init_config_directory(const std::string& dir) {
    try {
        // Without HOME there is no configuration file to register the directory in.
        if (localfile::velmora_env().empty()) {
            return error_status("Couldn't determine the user configuration file");
        }
        config& cfg = gConfig();
        if (!cfg.add_local_config_directory(dir)) {
            return 1;
        }
        cfg.save_config();
        const std::string added = cfg.get_local_config_directories().back();
        std::cout << "Config directory added: " << added << "\n";
        create_readme_local_config_dir(added + "/README.txt");
        print_init_summary(cfg.get_local_config_directories());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error in init: " << e.what() << "\n";
        return 1;
    }
}

// The tree is the layout the program reads: a service's directory sits directly in its
// server's directory.
std::string local_config_dir_readme() {
    return "\n"
           "\n"
           "use this directory to store your local config files for your servers and services.\n"
           "  velmora create-server <server_name>\n"
           "  velmora create-template <template_name>\n"
           "  velmora create-service <server_name> <template_name> <service_name>\n"
           "\n"
           "config_path\n"
           "    |-- servers\n"
           "    |   |-- server_name\n"
           "    |       |-- server.env\n"
           "    |       |-- service_name\n"
           "    |           |-- service.env\n"
           "    |           |-- (other config files for specific server&service)\n"
           "    |-- templates\n"
           "    |   |-- template_name\n"
           "    |       |-- (script files)\n"
           "    |       |-- example\n"
           "    |           |-- service.env\n"
           "    |           |-- (other service config files)\n"
           "\n"
           "    ";
}

}  // namespace velmora
