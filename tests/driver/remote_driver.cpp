// A test-only front end to the command runners, for the remote suite: the program itself
// has no command that hands arbitrary arguments or variables to a template script.
//
//   remote_driver template SERVER SERVICE COMMAND [ARG...]        run a template script
//   remote_driver template-silent SERVER SERVICE COMMAND [ARG...]
//   remote_driver template-capture SERVER SERVICE COMMAND [ARG...] print the captured text
//   remote_driver ssh SERVER DIR COMMAND [NAME=VALUE...]           run COMMAND in DIR on SERVER
//   remote_driver ssh-capture SERVER DIR COMMAND [NAME=VALUE...]
//   remote_driver dir-exists|file-exists SERVER PATH
//   remote_driver items-exist SERVER [PATH...]
//
// Every form exits 0 when the runner returned true and 1 otherwise; only the capturing forms
// print, and they print the captured text appended to "kept:" so that appending shows.
#include <iostream>
#include <string>
#include <vector>

#include "config.h"
#include "remote.h"
#include "remote_checks.h"
#include "server_env_manager.h"
#include "services.h"
#include "template_run.h"

namespace {

using velmora::env_map;
using velmora::sCommand;
using velmora::server_env_manager;
using args_t = std::vector<std::string>;

env_map parse_variables(const args_t& args, size_t from) {
    env_map vars;
    for (size_t i = from; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        vars[args[i].substr(0, eq)] = eq == std::string::npos ? "" : args[i].substr(eq + 1);
    }
    return vars;
}

bool print_captured(bool ok, const std::string& out) {
    std::cout << out;
    return ok;
}

bool run_template(const std::string& mode, const args_t& a) {
    const server_env_manager env(a[2]);
    const args_t script_args(a.begin() + 5, a.end());
    if (mode == "template-capture") {
        std::string out = "kept:";
        const bool ok = velmora::run_remote_template_command_and_capture_output(
            env, velmora::service_for_run(a[2], a[3]), a[4], script_args, out, false);
        return print_captured(ok, out);
    }
    return velmora::run_remote_template_command(env, velmora::service_for_run(a[2], a[3]), a[4],
                                                script_args, mode == "template-silent");
}

bool run_ssh(const std::string& mode, const args_t& a) {
    const server_env_manager env(a[2]);
    const sCommand cmd(a[3], a[4], parse_variables(a, 5));
    if (mode == "ssh-capture") {
        std::string out = "kept:";
        return print_captured(
            velmora::remote::execute_ssh_command_and_capture_output(env.target(), cmd, out), out);
    }
    return velmora::remote::execute_ssh_command(env.target(), cmd);
}

bool run_exists(const std::string& mode, const args_t& a) {
    const server_env_manager env(a[2]);
    if (mode == "items-exist") {
        return velmora::check_remote_items_exist(env, args_t(a.begin() + 3, a.end()));
    }
    return mode == "dir-exists" ? velmora::check_remote_dir_exists(env, a[3])
                                : velmora::check_remote_file_exists(env, a[3]);
}

bool dispatch(const args_t& a) {
    const std::string& mode = a[1];
    if (mode.rfind("template", 0) == 0 && a.size() >= 5) {
        return run_template(mode, a);
    }
    if (mode.rfind("ssh", 0) == 0 && a.size() >= 5) {
        return run_ssh(mode, a);
    }
    if ((mode == "dir-exists" || mode == "file-exists") && a.size() == 4) {
        return run_exists(mode, a);
    }
    if (mode == "items-exist" && a.size() >= 3) {
        return run_exists(mode, a);
    }
    std::cerr << "remote_driver: bad arguments\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const args_t args(argv, argv + argc);
    if (args.size() < 2) {
        std::cerr << "remote_driver: bad arguments\n";
        return 1;
    }
    velmora::gConfig().load_config();
    return dispatch(args) ? 0 : 1;
}
