// One server's environment (server.env), and every way a command reaches the local shell
// or the server: Base64-wrapped lines, ssh, the remote existence tests and template runs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "envmanager.h"
#include "remote.h"

namespace velmora {

struct ServiceInfo;

using env_map = std::map<std::string, std::string>;

// A command to run: run directory ("" for none), one shell line, and prefix variables.
class sCommand {
  public:
    explicit sCommand(std::string command);
    sCommand(std::string directory, std::string command, env_map variables);

    // Returns the shell line: [cd "DIR" && ]echo BASE64 | base64 -d | bash, where the
    // encoded text is the NAME="value" assignments followed by the command.
    std::string construct_safecmd() const;

  private:
    std::string directory_;
    std::string command_;
    env_map variables_;
};

// Returns "echo " + Base64 of dequote(trim(text)) + " | base64 -d | bash".
std::string makesafecmd(const std::string& text);

class server_env_manager {
  public:
    // Reads and checks the server's server.env, printing what is wrong with it. Once
    // keep_records_for_run() was called, a valid file is read only the first time.
    explicit server_env_manager(const std::string& server_name);
    // Makes every later construction for a server whose server.env was valid reuse that
    // record: one read per server per run (the program calls it at start).
    static void keep_records_for_run();
    server_env_manager(const server_env_manager&) = delete;
    server_env_manager& operator=(const server_env_manager&) = delete;

    bool is_valid() const { return valid_; }
    const std::string& server_name() const { return server_name_; }
    const env_map& get_variables() const { return variables_; }
    std::string get_variable(const std::string& key) const;
    std::string get_SSH_HOST() const { return get_variable("SSH_HOST"); }
    std::string get_SSH_USER() const { return get_variable("SSH_USER"); }
    std::string get_SSH_PORT() const { return get_variable("SSH_PORT"); }
    // Returns VELMORA_DIR as read: the base of every remote path of this server.
    std::string velmora_dir() const { return get_variable("VELMORA_DIR"); }
    // Returns what the gateway needs to reach the server.
    remote::target target() const;

    // Returns "ssh -p PORT USER@HOST" (the documented form; the gateway builds the real
    // argument vectors).
    std::string construct_ssh_cmd() const;

    // Each returns true when the command's exit status is 0; none prints why it failed.
    static bool execute_local_command(const sCommand& cmd);
    static bool execute_local_command_and_capture_output(const sCommand& cmd, std::string& out);
    bool execute_ssh_command(const sCommand& cmd) const;
    bool execute_ssh_command_and_capture_output(const sCommand& cmd, std::string& out) const;
    // Runs `remote_line` (already the text the server's shell is to receive) over ssh with
    // the program's streams; returns its exit status.
    int execute_ssh_line(const std::string& remote_line) const;

    bool check_remote_dir_exists(const std::string& path) const;
    bool check_remote_file_exists(const std::string& path) const;
    // Prints "Error: Required items not found on remote server: ..." when false.
    bool check_remote_items_exist(const std::vector<std::string>& paths) const;

    // Fills `out` with CONFIG_PATH, SERVER, SERVICE, then service.env, then the template's
    // _default.env (an earlier source is never overwritten). The service comes resolved
    // (`service_for_run` resolves one by name); nothing here resolves it again.
    void get_all_service_env_vars(const ServiceInfo& service, env_map& out) const;
    std::string construct_standard_command_run_cmd(const ServiceInfo& service,
                                                   const std::string& command,
                                                   std::vector<std::string> args,
                                                   bool silent) const;
    bool run_remote_template_command(const ServiceInfo& service, const std::string& command,
                                     std::vector<std::string> args, bool silent) const;
    bool run_remote_template_command_and_capture_output(const ServiceInfo& service,
                                                        const std::string& command,
                                                        std::vector<std::string> args,
                                                        std::string& out, bool silent) const;
    // The same, returning the exit status of the ssh run (255 when ssh itself failed), as a
    // lone probe (remote::run_ssh_once: no control master of its own unless they are kept).
    int run_remote_template_command_and_capture_status(const ServiceInfo& service,
                                                       const std::string& command,
                                                       std::vector<std::string> args,
                                                       std::string& out) const;

  private:
    std::string server_name_;
    env_map variables_;
    bool valid_ = false;
    std::shared_ptr<const envmanager> reader_;
};

}  // namespace velmora
