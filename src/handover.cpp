// The interactive hand-overs: exec of ssh or of the editor, with no shell but the editor's.
#include "handover.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "directories.h"
#include "editor.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"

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
        error("Server not found: ", server_name);
        return false;
    }
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        error("Invalid server environment file: ", server_name);
        return false;
    }
    // An empty user or port is left to the user's ssh configuration (M-15).
    const remote::target t = env.target();
    std::vector<std::string> args = {"ssh", "-tt", remote::ssh_destination(t)};
    if (!t.port.empty()) {
        args.insert(args.end(), {"-p", t.port});
    }
    if (!command.empty()) {
        args.push_back(command);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    flush_before_exec();
    execvp("ssh", argv.data());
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
        error("Server not found: ", server_name);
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
