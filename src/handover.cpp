// The interactive hand-overs: exec of ssh or of the editor, with no shell but the editor's.
#include "handover.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "directories.h"
#include "editor.h"
#include "remote.h"
#include "server_env_manager.h"
#include "utils.h"

namespace velmora {

namespace {

// Output still sitting in our buffers would vanish with the process image, and so would
// the run's control masters, which would then outlive it.
void flush_before_exec() {
    remote::close_all();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

bool interactive_ssh(const std::string& server_name, const std::string& command) {
    if (localpath::server(server_name).empty()) {
        std::cerr << "Error: Server not found: " << server_name << "\n";
        return false;
    }
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        std::cerr << "Error: Invalid server environment file: " << server_name << "\n";
        return false;
    }
    const std::string target = env.get_SSH_USER() + "@" + env.get_SSH_HOST();
    const std::string port = env.get_SSH_PORT();
    flush_before_exec();
    if (command.empty()) {
        execlp("ssh", "ssh", "-tt", target.c_str(), "-p", port.c_str(), nullptr);
    } else {
        execlp("ssh", "ssh", "-tt", target.c_str(), "-p", port.c_str(), command.c_str(), nullptr);
    }
    std::perror("ssh execution failed");
    std::exit(1);
}

void edit_file(const std::string& path, const std::string& message) {
    flush_before_exec();
    start_editor(path, message);
}

bool edit_server(const std::string& server_name) {
    const std::string dir = localpath::server(server_name);
    if (dir.empty()) {
        std::cerr << "Error: Server not found: " << server_name << "\n";
        return false;
    }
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
