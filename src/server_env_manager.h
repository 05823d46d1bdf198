// One server's environment: its server.env, read and checked once per run, and the
// connection target it names.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "envmanager.h"
#include "target.h"

namespace velmora {

class server_env_manager {
  public:
    // Reads and checks the server's server.env, printing what is wrong with it. Once
    // keep_records_for_run() was called, a valid file is read only the first time.
    explicit server_env_manager(const std::string& server_name);
    // Makes every later construction for a server whose server.env was valid reuse that
    // record, and every later read of a service's or template's variable file reuse that
    // file (env_files): one read of each per run (the program calls it at start).
    static void keep_records_for_run();
    server_env_manager(const server_env_manager&) = delete;
    server_env_manager& operator=(const server_env_manager&) = delete;

    bool is_valid() const { return valid_; }
    const std::string& server_name() const { return server_name_; }
    const std::map<std::string, std::string>& get_variables() const { return variables_; }
    std::string get_variable(const std::string& key) const;
    std::string get_SSH_HOST() const { return get_variable("SSH_HOST"); }
    std::string get_SSH_USER() const { return get_variable("SSH_USER"); }
    std::string get_SSH_PORT() const { return get_variable("SSH_PORT"); }
    // Returns VELMORA_DIR as read: the base of every remote path of this server.
    std::string velmora_dir() const { return get_variable("VELMORA_DIR"); }
    // Returns "" when VELMORA_DIR is an absolute path, else why nothing can run on the server
    // ("VELMORA_DIR must be an absolute path on the server: VALUE"): an empty, relative or
    // "~" path would be made literally by the quoted mkdir and then expanded by rsync.
    std::string remote_base_problem() const;
    // Returns what the gateway needs to reach the server.
    remote::target target() const;

  private:
    std::string server_name_;
    std::map<std::string, std::string> variables_;
    bool valid_ = false;
    std::shared_ptr<const envmanager> reader_;
};

}  // namespace velmora
