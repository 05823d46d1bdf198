// One server's environment: server.env read, checked and kept for the run.
#include "server_env_manager.h"

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "directories.h"
#include "env_files.h"
#include "files.h"
#include "report.h"
#include "ssh_values.h"
#include "text.h"

namespace velmora {

namespace {

using variables = std::map<std::string, std::string>;

// Only the presence of these keys is checked, in this order; the form of VELMORA_DIR is left to
// remote_base_problem().
const char* const kRequiredKeys[] = {"SSH_HOST", "SSH_USER", "SSH_PORT", "VELMORA_DIR"};

// Throws naming the first key whose value could change what an ssh line does.
void check_ssh_values(const variables& vars) {
    // at() throws std::out_of_range for an absent key, so check_required_keys() has to run first.
    const std::string problem =
        ssh_values_problem(vars.at("SSH_HOST"), vars.at("SSH_USER"), vars.at("SSH_PORT"));
    if (!problem.empty()) {
        throw std::runtime_error(problem);
    }
    const auto jump = vars.find("SSH_PROXY_JUMP");
    // The jump host is optional: an absent or empty value passes.
    if (jump != vars.end() && !jump->second.empty() && !is_safe_ssh_name(jump->second)) {
        throw std::runtime_error("Invalid value for SSH_PROXY_JUMP: " + jump->second);
    }
}

// Prints the keys found and throws naming the first required key that is missing.
void check_required_keys(const variables& vars) {
    // Array order decides which key is named: with only SSH_HOST and SSH_PORT in the file, both
    // are listed and the error names SSH_USER, not VELMORA_DIR.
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

// The valid records of this run by server name, once keep_records_for_run() was called.
// Invalid ones are read again each time, so each reader prints what is wrong.
struct record_cache {
    // Guards both `enabled` and `records`; hold it for every access to either.
    std::mutex mutex;
    bool enabled = false;
    std::map<std::string, std::pair<std::shared_ptr<const envmanager>, variables>> records;
};

record_cache& records() {
    static record_cache cache;
    return cache;
}

}  // namespace

void server_env_manager::keep_records_for_run() {
    std::lock_guard lock(records().mutex);
    records().enabled = true;
    keep_env_files_for_run();
}

server_env_manager::server_env_manager(const std::string& server_name) : server_name_(server_name) {
    // An empty name leaves the object invalid without a message.
    if (server_name_.empty()) {
        return;
    }
    {
        // The block ends the lock before the file is read: the mutex is not recursive, so still
        // holding it at the second lock below would deadlock. Two threads may therefore both read
        // the same server's file.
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
        // Set before the checks, so a file that loads but fails them still answers get_variable()
        // while is_valid() is false.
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
        // Only valid records get here, as each failure returned earlier. When another thread
        // stored the server first, emplace keeps that record.
        records().records.emplace(server_name_, std::make_pair(reader_, variables_));
    }
}

std::string server_env_manager::get_variable(const std::string& key) const {
    // Without a reader (empty name, missing file or failed load) every key reads as "".
    return reader_ ? reader_->get_variable_substituted(key) : std::string();
}

std::string server_env_manager::remote_base_problem() const {
    const std::string dir = velmora_dir();
    // The empty test must come first, since front() on an empty string is undefined. "/srv/x"
    // passes; "~/x" gets the message.
    if (!dir.empty() && dir.front() == '/') {
        return {};
    }
    return "VELMORA_DIR must be an absolute path on the server: " + dir;
}

remote::target server_env_manager::target() const {
    // Positional: target declares user before host, and as all fields are strings, a swap would
    // still compile.
    return {server_name_, get_SSH_USER(), get_SSH_HOST(), get_SSH_PORT(),
            get_variable("SSH_PROXY_JUMP")};
}

}  // namespace velmora
