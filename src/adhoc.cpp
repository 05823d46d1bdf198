// An ad-hoc command line run on one server, wrapped like every remote line so that nothing
// of it is interpreted on this side.
#include "adhoc.h"

#include "directories.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"

namespace velmora {
namespace {

constexpr std::size_t kMarkAt = 3;  // ssh SERVER -- COMMAND...

}  // namespace

bool is_adhoc_command(const args_t& args) {
    return args.size() > kMarkAt && args[1] == "ssh" && args[kMarkAt] == "--";
}

std::string adhoc_line(const args_t& args) {
    std::string line;
    for (std::size_t i = kMarkAt + 1; i < args.size(); ++i) {
        line += (i == kMarkAt + 1 ? "" : " ") + args[i];
    }
    return line;
}

int run_adhoc(const std::string& server, const args_t& args) {
    const std::string line = adhoc_line(args);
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
