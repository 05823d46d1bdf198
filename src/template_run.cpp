// Template runs: the variables of a service, the line that runs one of its scripts, the run.
#include "template_run.h"

#include <algorithm>

#include "directories.h"
#include "env_files.h"
#include "remote.h"
#include "report.h"
#include "utils.h"

namespace velmora {

namespace {

// The three fixed variables and TEMPLATE hold server, service and template names, not text
// the operator wrote to be expanded: escaped, they reach the script as the literal names
// inside the expanding quotes of the assignments.
void escape_names(env_map& vars) {
    // Looked up with find, since TEMPLATE is there only when an environment file sets it and must
    // not be added empty.
    for (const char* key : {"CONFIG_PATH", "SERVER", "SERVICE", "TEMPLATE"}) {
        const auto it = vars.find(key);
        if (it != vars.end()) {
            const std::string quoted = shell_quote(it->second);
            // Drops the outer quote at each end and keeps the escaped inside, because the
            // assignment puts its own quotes around the value.
            it->second = quoted.substr(1, quoted.size() - 2);
        }
    }
}

// Plain ASCII ranges keep the answer independent of the locale. "A1" and "_x" pass; "1A", "A-B"
// and the empty name do not.
bool is_shell_identifier(const std::string& name) {
    const auto is_word_byte = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9');
    };
    return !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
           std::all_of(name.begin(), name.end(), is_word_byte);
}

// Adds every variable of the environment file at `path` not yet in `out`, skipping with a
// warning each name that is no shell identifier; false when the file cannot be read.
bool add_missing_variables(const std::string& path, env_map& out) {
    const auto file = read_env_file(path);
    if (!file) {
        return false;
    }
    env_map vars;
    file->get_all_variables(vars);
    for (auto& [name, value] : vars) {
        // The name is written in front of "=" in the script line as it stands.
        if (!is_shell_identifier(name)) {
            warning("Skipping variable with invalid name in ", path, ": ", name);
            continue;
        }
        // emplace leaves a name that is already present untouched, so the order of the calls
        // decides which source wins: with PORT=80 in service.env and PORT=8080 in _default.env,
        // the script gets 80.
        out.emplace(name, std::move(value));
    }
    return true;
}

}  // namespace

void get_all_service_env_vars(const server_env_manager& env, const ServiceInfo& service,
                              env_map& out) {
    const std::string& name = service.service_name;
    // Entries the caller left in the map would otherwise win over both files. The fixed variables
    // go in next, so a SERVER line in service.env cannot replace the real server name.
    out.clear();
    out["CONFIG_PATH"] = remotepath::service_config(env.velmora_dir(), name);
    out["SERVER"] = env.server_name();
    out["SERVICE"] = name;
    // The result is ignored on purpose of the flow below: an unreadable service.env gives no
    // warning, and the template's defaults then fill in.
    add_missing_variables(localfile::service_env(env.server_name(), name), out);
    const std::string& defaults = service.local_template_default_env_file;
    if (!add_missing_variables(defaults, out)) {
        warning("_default.env not found in template: ", defaults);
    }
}

std::string construct_standard_command_run_cmd(const server_env_manager& env,
                                               const ServiceInfo& service,
                                               const std::string& command,
                                               std::vector<std::string> args, bool silent) {
    const std::string dir = remotepath::service_template(env.velmora_dir(), service.service_name);
    std::string line = "bash " + shell_quote(dir + "/" + command + ".sh");
    for (const std::string& arg : args) {
        // Each argument is trimmed, loses quotes it was typed with and is quoted afresh, so one
        // holding blanks still reaches the script as a single word.
        line += " " + shell_quote(dequote(trim(arg)));
    }
    // Added after the quoting so that the shell acts on it. Standard output is redirected first;
    // the other way round, errors would still go to the old output.
    if (silent) {
        line += " > /dev/null 2>&1";
    }
    env_map vars;
    get_all_service_env_vars(env, service, vars);
    // Must follow the merge, because TEMPLATE can come from either file. Only this local map is
    // escaped; callers of get_all_service_env_vars get the names unescaped.
    escape_names(vars);
    return sCommand(dir, line, vars).construct_safecmd();
}

std::string health_line(const server_env_manager& env, const std::string& service,
                        const std::string& status_line, const std::string& before_status) {
    const std::string base = env.velmora_dir();
    const std::string status_script = remotepath::service_template(base, service) + "/status.sh";
    joined_steps steps;
    // The directory is tested before the script: with no directory the script test would fail too,
    // and the line would report kHealthNoScript instead of kHealthNoDirectory.
    steps
        .require(
            sCommand("test -d " + shell_quote(remotepath::service(base, service))).construct_step(),
            kHealthNoDirectory)
        .require(sCommand("test -f " + shell_quote(status_script)).construct_step(),
                 kHealthNoScript);
    // A failure of this extra step also ends the line with kHealthNoScript, so callers cannot tell
    // it from a missing status.sh.
    if (!before_status.empty()) {
        steps.require(before_status, kHealthNoScript);
    }
    // A failing status run counts as 1, which keeps a script's own exit status of 2 or 4 from
    // being read as one of the two constants.
    return steps.finally(status_line, 1).line();
}

bool run_remote_template_command(const server_env_manager& env, const ServiceInfo& service,
                                 const std::string& command, std::vector<std::string> args,
                                 bool silent) {
    const std::string line =
        construct_standard_command_run_cmd(env, service, command, std::move(args), silent);
    // The line already carries its directory and variables, so it is wrapped without either.
    return remote::execute_ssh_command_with_input(env.target(), sCommand(line));
}

bool run_remote_template_command_and_capture_output(const server_env_manager& env,
                                                    const ServiceInfo& service,
                                                    const std::string& command,
                                                    std::vector<std::string> args, std::string& out,
                                                    bool silent) {
    // With `silent` set, the script's output is discarded on the server and none of it reaches
    // `out`.
    const std::string line =
        construct_standard_command_run_cmd(env, service, command, std::move(args), silent);
    return remote::execute_ssh_command_and_capture_output(env.target(), sCommand(line), out);
}

int run_remote_template_command_and_capture_status(const server_env_manager& env,
                                                   const ServiceInfo& service,
                                                   const std::string& command,
                                                   std::vector<std::string> args, std::string& out,
                                                   int time_limit, bool* timed_out) {
    // Silence is fixed to false here, since a redirected script would leave nothing to capture.
    const std::string line =
        construct_standard_command_run_cmd(env, service, command, std::move(args), false);
    // The streams hold pointers to the caller's `out` and `timed_out`, which must stay alive until
    // the run returns; `timed_out` is null when the caller leaves it out.
    child_streams streams;
    streams.capture = &out;
    streams.time_limit = time_limit;
    streams.timed_out = timed_out;
    return remote::run_ssh_once(env.target(), sCommand(line).construct_safecmd(), streams);
}

}  // namespace velmora
