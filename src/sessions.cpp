// The interactive sessions and editing by name: the server or file is found here, and the
// remote layer's hand-over replaces the process.
#include "sessions.h"

#include <cstdlib>

#include "directories.h"
#include "editor.h"
#include "files.h"
#include "handover.h"
#include "report.h"
#include "server_env_manager.h"

namespace velmora {

// Both checks come before the hand-over because nothing here runs after it: an unknown name or an
// invalid server.env must be reported while the caller still gets false back.
bool interactive_ssh(const std::string& server_name, const std::string& command) {
    if (localpath::server(server_name).empty()) {
        error("Server not found: ", server_name);
        return false;
    }
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        error("Invalid server environment file: ", server_name);
        return false;
    }
    remote::hand_over_to_ssh(env.target(), command);
}

void edit_file(const std::string& path, const std::string& message) {
    // The environment lookup is passed in as a function; std::getenv gives null for an unset
    // variable, and that null goes on as it is.
    const auto lookup = [](const char* name) { return std::getenv(name); };
    remote::hand_over(editor_argv(choose_editor(lookup, program_on_path), path, message),
                      "Error: Failed to start bash for the editor");
}

bool edit_server(const std::string& server_name) {
    const std::string dir = localpath::server(server_name);
    if (dir.empty()) {
        error("Server not found: ", server_name);
        return false;
    }
    // edit_file is [[noreturn]], so this path has no return value and only the unknown server
    // yields false. The advice must be complete beforehand, server name included, since it is
    // printed when the editor closes.
    edit_file(dir + "/server.env",
              "If you have changed VELMORA_DIR, you should manually move the files to the new "
              "location NOW.\n"
              "You can ssh in to the remote server with:  velmora ssh " +
                  server_name +
                  "\n"
                  "Once moved, reinstall all services with:   velmora install " +
                  server_name);
}

}  // namespace velmora
