// The remote existence tests: `test` lines, every path quoted as the one path it is.
#include "remote_checks.h"

#include "remote.h"
#include "report.h"
#include "utils.h"

namespace velmora {

namespace {

std::string last_component(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

bool check_remote_dir_exists(const server_env_manager& env, const std::string& path) {
    return remote::execute_ssh_command(env.target(), sCommand("test -d " + shell_quote(path)));
}

bool check_remote_file_exists(const server_env_manager& env, const std::string& path) {
    return remote::execute_ssh_command(env.target(), sCommand("test -f " + shell_quote(path)));
}

std::string remote_items_line(const std::vector<std::string>& paths) {
    std::string line = "for item in ";
    for (const std::string& path : paths) {
        line += shell_quote(path) + " ";
    }
    // Quoted, so a path with blanks or glob characters is tested as the one path it is.
    line += "; do test -f \"$item\"; done";
    return sCommand(line).construct_step();
}

void report_missing_items(const std::vector<std::string>& paths) {
    std::string names;
    for (const std::string& path : paths) {
        names += last_component(path) + " ";
    }
    error("Required items not found on remote server: ", names);
}

bool check_remote_items_exist(const server_env_manager& env,
                              const std::vector<std::string>& paths) {
    if (remote::run_ssh(env.target(), remote_items_line(paths)) == 0) {
        return true;
    }
    report_missing_items(paths);
    return false;
}

}  // namespace velmora
