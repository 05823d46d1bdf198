// An ad-hoc command line run on one server, wrapped like every remote line so that nothing
// of it is interpreted on this side.
#include "adhoc.h"

#include "directories.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"

namespace velmora {

bool is_adhoc_command(const command_line& line) {
    return line.args.size() >= kAdhocWordsAt && line.args[1] == "ssh" &&
           line.after_options == kAdhocWordsAt;
}

std::string adhoc_line(const command_line& line) {
    std::string text;
    for (std::size_t i = kAdhocWordsAt; i < line.args.size(); ++i) {
        text += (i == kAdhocWordsAt ? "" : " ") + line.args[i];
    }
    return text;
}

int run_adhoc(const std::string& server, const command_line& command) {
    const std::string line = adhoc_line(command);
    if (line.empty()) {
        return error_status("ssh requires a command after --");
    }
    if (localpath::server(server).empty()) {
        return error_status("Server not found: ", server);
    }
    const server_env_manager env(server);
    if (!env.is_valid()) {
        return error_status("Invalid server environment file: ", server);
    }
    return remote::run_ssh(env.target(), sCommand(line).construct_safecmd());
}

}  // namespace velmora
