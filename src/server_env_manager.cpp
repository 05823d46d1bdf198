// One server's environment: server.env read, checked and kept for the run.
#include "server_env_manager.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "directories.h"
#include "env_files.h"
#include "files.h"
#include "report.h"
#include "text.h"

namespace velmora {

namespace {

using variables = std::map<std::string, std::string>;

const char* const kRequiredKeys[] = {"SSH_HOST", "SSH_USER", "SSH_PORT", "VELMORA_DIR"};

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
void check_ssh_values(const variables& vars) {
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
void check_required_keys(const variables& vars) {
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

remote::target server_env_manager::target() const {
    return {server_name_, get_SSH_USER(), get_SSH_HOST(), get_SSH_PORT()};
}

}  // namespace velmora
