// The README text placed in a new local config directory.
#include "readmes.h"
#include "report.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace velmora {

// The tree is the layout the program reads: a service's directory sits directly in its
// server's directory.
std::string local_config_dir_readme() {
    // The text ends in four blanks without a newline; the writer below adds it.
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

void create_readme_local_config_dir(const std::string& path) {
    // symlink_status does not follow links, so a dangling link counts as existing too. Otherwise
    // the stream would create the file the link points to.
    if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
        return;
    }
    std::ofstream out(path);
    out << local_config_dir_readme() << "\n";
    // Closing flushes the buffered text, so a write error such as a full disk may only show now;
    // testing the stream earlier could miss it. A failed open is caught by the same test.
    out.close();
    if (out.fail()) {
        // A missing README is no more than a warning: nothing is returned, so init carries on and
        // still succeeds.
        warning("Unable to write the README file: ", path);
    }
}

}  // namespace velmora
