// One server's environment and every way a command reaches the local shell or the server.
#include "server_env_manager.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "base64.h"
#include "directories.h"
#include "files.h"
#include "process.h"
#include "report.h"
#include "service_info.h"
#include "text.h"

namespace velmora {

namespace {

const char* const kRequiredKeys[] = {"SSH_HOST", "SSH_USER", "SSH_PORT", "VELMORA_DIR"};

std::string base64_pipe(const std::string& text) {
    return "echo " + base64_encode(text) + " | base64 -d | bash";
}

// A user or host that ssh could take for an option, or that could end the shell word it
// stands in, is refused before any line is built from it.
bool is_safe_ssh_name(const std::string& value) {
    if (!value.empty() && value[0] == '-') {
        return false;
    }
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F || c == ' ' ||
            std::string_view("'\"\\$`;&|<>").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool is_port(const std::string& value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
    return !digits.empty() && digits.size() <= 5 && std::stoi(digits) <= 65535;
}

// Throws naming the first key whose value could change what an ssh line does, or make
// USER@HOST name another server to scp and rsync than to ssh (a ':' or '@' in the user, an
// '@' in the host; a host may hold ':' as an IPv6 address does).
void check_ssh_values(const env_map& vars) {
    for (const auto& [key, reserved] : {std::pair<const char*, const char*>{"SSH_HOST", "@"},
                                        std::pair<const char*, const char*>{"SSH_USER", ":@"}}) {
        const std::string& value = vars.at(key);
        if (!is_safe_ssh_name(value) || value.find_first_of(reserved) != std::string::npos) {
            throw std::runtime_error(std::string("Invalid value for ") + key + ": " + value);
        }
    }
    const std::string& port = vars.at("SSH_PORT");
    if (!port.empty() && !is_port(port)) {
        throw std::runtime_error("Invalid value for SSH_PORT: " + port);
    }
}

// Prints the keys found and throws naming the first required key that is missing.
void check_required_keys(const env_map& vars) {
    for (const char* key : kRequiredKeys) {
        if (vars.count(key) != 0) {
            continue;
        }
        std::cout << "Variables identified in the file:\n";
        for (const auto& [name, value] : vars) {
            std::cout << "    " << name << "\n";
        }
        throw std::runtime_error(std::string("Missing required variable: ") + key);
    }
}

// The three fixed variables and TEMPLATE hold server, service and template names, not text
// the operator wrote to be expanded: escaped, they reach the script as the literal names
// inside the expanding quotes of the assignments.
void escape_names(env_map& vars) {
    for (const char* key : {"CONFIG_PATH", "SERVER", "SERVICE", "TEMPLATE"}) {
        const auto it = vars.find(key);
        if (it != vars.end()) {
            const std::string quoted = shell_quote(it->second);
            it->second = quoted.substr(1, quoted.size() - 2);
        }
    }
}

bool is_shell_identifier(const std::string& name) {
    const auto is_word_byte = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9');
    };
    return !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
           std::all_of(name.begin(), name.end(), is_word_byte);
}

std::string last_component(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Adds every variable of the environment file at `path` not yet in `out`, skipping with a
// warning each name that is no shell identifier; false when the file cannot be read.
bool add_missing_variables(const std::string& path, env_map& out) {
    envmanager file(path);
    if (!file.load()) {
        return false;
    }
    env_map vars;
    file.get_all_variables(vars);
    for (auto& [name, value] : vars) {
        // The name is written in front of "=" in the script line as it stands.
        if (!is_shell_identifier(name)) {
            warning("Skipping variable with invalid name in ", path, ": ", name);
            continue;
        }
        out.emplace(name, std::move(value));
    }
    return true;
}

}  // namespace

sCommand::sCommand(std::string command) : command_(std::move(command)) {}

sCommand::sCommand(std::string directory, std::string command, env_map variables)
    : directory_(std::move(directory)),
      command_(std::move(command)),
      variables_(std::move(variables)) {}

std::string sCommand::construct_safecmd() const {
    std::string text;
    for (const auto& [name, value] : variables_) {
        // Values keep expanding quotes: templates build on $CONFIG_PATH and friends.
        text += name + "=" + quote(dequote(trim(value))) + " ";
    }
    text += command_;
    std::string line = base64_pipe(text);
    if (!directory_.empty()) {
        line = "cd " + shell_quote(directory_) + " && " + line;
    }
    return line;
}

std::string makesafecmd(const std::string& text) {
    return base64_pipe(dequote(trim(text)));
}

namespace {

// The valid records of this run by server name, once keep_records_for_run() was called.
// Invalid ones are read again each time, so each reader prints what is wrong.
struct record_cache {
    std::mutex mutex;
    bool enabled = false;
    std::map<std::string, std::pair<std::shared_ptr<const envmanager>, env_map>> records;
};

record_cache& records() {
    static record_cache cache;
    return cache;
}

}  // namespace

void server_env_manager::keep_records_for_run() {
    std::lock_guard lock(records().mutex);
    records().enabled = true;
}

server_env_manager::server_env_manager(const std::string& server_name) : server_name_(server_name) {
    if (server_name_.empty()) {
        return;
    }
    {
        std::lock_guard lock(records().mutex);
        const auto it = records().records.find(server_name_);
        if (it != records().records.end()) {
            reader_ = it->second.first;
            variables_ = it->second.second;
            valid_ = true;
            return;
        }
    }
    const std::string path = localfile::server_env(server_name_);
    if (!path_exists(path)) {
        std::cerr << "Server environment file not found: " << path << "\n";
        return;
    }
    try {
        auto reader = std::make_shared<envmanager>(path);
        reader->load();
        reader->get_all_variables_substituted(variables_);
        reader_ = reader;
        check_required_keys(variables_);
        check_ssh_values(variables_);
        valid_ = true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to parse server environment file: " << e.what() << "\n";
        return;
    }
    std::lock_guard lock(records().mutex);
    if (records().enabled) {
        records().records.emplace(server_name_, std::make_pair(reader_, variables_));
    }
}

std::string server_env_manager::get_variable(const std::string& key) const {
    return reader_ ? reader_->get_variable_substituted(key) : std::string();
}

std::string server_env_manager::construct_ssh_cmd() const {
    return "ssh -p " + shell_word(get_SSH_PORT()) + " " +
           shell_word(get_SSH_USER() + "@" + get_SSH_HOST());
}

bool server_env_manager::execute_local_command(const sCommand& cmd) {
    return run_shell(cmd.construct_safecmd()) == 0;
}

bool server_env_manager::execute_local_command_and_capture_output(const sCommand& cmd,
                                                                  std::string& out) {
    return run_shell_capture(cmd.construct_safecmd(), out) == 0;
}

remote::target server_env_manager::target() const {
    return {server_name_, get_SSH_USER(), get_SSH_HOST(), get_SSH_PORT()};
}

bool server_env_manager::execute_ssh_command(const sCommand& cmd) const {
    return remote::run_ssh(target(), cmd.construct_safecmd()) == 0;
}

int server_env_manager::execute_ssh_line(const std::string& remote_line) const {
    return remote::run_ssh(target(), remote_line);
}

bool server_env_manager::execute_ssh_command_and_capture_output(const sCommand& cmd,
                                                                std::string& out) const {
    child_streams streams;
    streams.capture = &out;
    return remote::run_ssh(target(), cmd.construct_safecmd(), streams) == 0;
}

bool server_env_manager::check_remote_dir_exists(const std::string& path) const {
    return execute_ssh_command(sCommand("test -d " + shell_quote(path)));
}

bool server_env_manager::check_remote_file_exists(const std::string& path) const {
    return execute_ssh_command(sCommand("test -f " + shell_quote(path)));
}

bool server_env_manager::check_remote_items_exist(const std::vector<std::string>& paths) const {
    std::string line = "for item in ";
    for (const std::string& path : paths) {
        line += shell_quote(path) + " ";
    }
    // Quoted, so a path with blanks or glob characters is tested as the one path it is.
    line += "; do test -f \"$item\"; done";
    if (execute_ssh_command(sCommand(line))) {
        return true;
    }
    std::string names;
    for (const std::string& path : paths) {
        names += last_component(path) + " ";
    }
    error("Required items not found on remote server: ", names);
    return false;
}

void server_env_manager::get_all_service_env_vars(const ServiceInfo& service, env_map& out) const {
    const std::string& name = service.service_name;
    out.clear();
    out["CONFIG_PATH"] = remotepath::service_config(velmora_dir(), name);
    out["SERVER"] = server_name_;
    out["SERVICE"] = name;
    add_missing_variables(localfile::service_env(server_name_, name), out);
    const std::string& defaults = service.local_template_default_env_file;
    if (!path_exists(defaults) || !add_missing_variables(defaults, out)) {
        warning("_default.env not found in template: ", defaults);
    }
}

std::string server_env_manager::construct_standard_command_run_cmd(const ServiceInfo& service,
                                                                   const std::string& command,
                                                                   std::vector<std::string> args,
                                                                   bool silent) const {
    const std::string dir = remotepath::service_template(velmora_dir(), service.service_name);
    std::string line = "bash " + shell_quote(dir + "/" + command + ".sh");
    for (const std::string& arg : args) {
        line += " " + shell_quote(dequote(trim(arg)));
    }
    if (silent) {
        line += " > /dev/null 2>&1";
    }
    env_map vars;
    get_all_service_env_vars(service, vars);
    escape_names(vars);
    return sCommand(dir, line, vars).construct_safecmd();
}

bool server_env_manager::run_remote_template_command(const ServiceInfo& service,
                                                     const std::string& command,
                                                     std::vector<std::string> args,
                                                     bool silent) const {
    const std::string line =
        construct_standard_command_run_cmd(service, command, std::move(args), silent);
    return execute_ssh_command(sCommand(line));
}

bool server_env_manager::run_remote_template_command_and_capture_output(
    const ServiceInfo& service, const std::string& command, std::vector<std::string> args,
    std::string& out, bool silent) const {
    const std::string line =
        construct_standard_command_run_cmd(service, command, std::move(args), silent);
    return execute_ssh_command_and_capture_output(sCommand(line), out);
}

int server_env_manager::run_remote_template_command_and_capture_status(
    const ServiceInfo& service, const std::string& command, std::vector<std::string> args,
    std::string& out) const {
    const std::string line =
        construct_standard_command_run_cmd(service, command, std::move(args), false);
    child_streams streams;
    streams.capture = &out;
    return remote::run_ssh_once(target(), sCommand(line).construct_safecmd(), streams);
}

}  // namespace velmora
