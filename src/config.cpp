// The user configuration: registered local config directories and the backup directory.
#include "config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "color.h"
#include "envmanager.h"
#include "files.h"
#include "report.h"
#include "text.h"
#include "user_config_file.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

const std::string kDirectoriesKey = "local.config.directories";
const std::string kBackupKey = "local.backup.directory";

// The connection settings' keys; any number of seconds (or probes) up to six digits. A wait
// of 0 would be no bound at all (ssh takes ConnectTimeout=0 and ServerAliveInterval=0 as
// none), so the bounds start at 1.
const remote::settings kDefaultSettings;
const integer_key kConnectTimeout = {"ssh.connect.timeout", 1, 999999,
                                     kDefaultSettings.connect_timeout};
const integer_key kAliveInterval = {"ssh.alive.interval", 1, 999999,
                                    kDefaultSettings.alive_interval};
const integer_key kAliveCount = {"ssh.alive.count", 1, 999999, kDefaultSettings.alive_count};
const integer_key kPersistSeconds = {"ssh.persist.seconds", 0, 999999,
                                     kDefaultSettings.persist_seconds};

// Raises the failure of the last system call on `path`.
[[noreturn]] void raise_file_error(const std::string& what, const std::string& path) {
    const int error = errno != 0 ? errno : EIO;
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Returns true when `dir` survives being written to the file and read back: the directory
// list is comma-separated without escapes, and a value cannot span lines.
bool survives_the_file(const std::string& dir) {
    return std::none_of(dir.begin(), dir.end(), [](unsigned char c) {
        return c == ',' || c == '"' || c < 0x20 || c == 0x7F;
    });
}

// Returns true when `dir`, read back from the file, is `dir` again: values are trimmed of
// blanks at either end, and a "$" would be expanded as a reference to a variable.
bool reads_back_unchanged(const std::string& dir) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    return dir.find('$') == std::string::npos &&
           (dir.empty() || (!blank(dir.front()) && !blank(dir.back())));
}

bool is_whole_number(const std::string& text, std::size_t most_digits) {
    return !text.empty() && text.size() <= most_digits &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<int> parse_integer_setting(const integer_key& key, const std::string& text,
                                         std::string& problem) {
    const std::string value = trim(text);
    if (value.empty()) {
        return key.unset;
    }
    // No more digits than the largest value has, so that no number overflows.
    const bool whole = is_whole_number(value, std::to_string(key.max).size());
    const int number = whole ? std::stoi(value) : 0;
    if (!whole || number < key.min || number > key.max) {
        problem = "Invalid value for " + key.name + " in the user configuration (a whole number " +
                  "from " + std::to_string(key.min) + " to " + std::to_string(key.max) +
                  "): " + value;
        return std::nullopt;
    }
    return number;
}

bool config::load_config() {
    const bool read = read_file();
    // An invalid value concerns only the commands that connect: the remote layer refuses
    // their first connection with it, and every other command works.
    try {
        remote::set_run_settings(connection_settings());
    } catch (const std::runtime_error& e) {
        remote::settings refused;
        refused.problem = e.what();
        remote::set_run_settings(refused);
    }
    apply_color_setting(this);
    return read;
}

void apply_color_setting(const config* settings) {
    const char* variable = std::getenv("VELMORA_COLOR");
    std::string value;
    std::string source;
    if (variable != nullptr && variable[0] != '\0') {
        value = variable;
        source = "VELMORA_COLOR";
    } else if (settings != nullptr) {
        value = trim(settings->get_setting("color"));
        source = "color in the user configuration";
    }
    if (value.empty()) {
        return;
    }
    const std::optional<color_mode> mode = parse_color_mode(value);
    if (!mode) {
        throw std::runtime_error("Invalid value for " + source +
                                 " (always, auto or never): " + value);
    }
    set_color_mode(*mode);
}

bool config::read_file() {
    const std::string path = localfile::velmora_env();
    if (path.empty() || !fs::exists(path)) {
        return false;
    }
    envmanager env(path);
    if (!env.load()) {
        return false;
    }
    env.get_all_variables_substituted(settings_);
    const std::string dirs = env.get_variable_substituted(kDirectoriesKey);
    if (dirs.empty()) {
        return true;
    }
    local_config_directories_ = string2multi(dirs);
    local_backup_path_ = env.get_variable_substituted(kBackupKey);
    if (local_backup_path_.empty() && !local_config_directories_.empty()) {
        local_backup_path_ = local_config_directories_.front() + "/backups";
    }
    return true;
}

void config::save_config() {
    if (local_config_directories_.empty()) {
        warning(
            "Unable to save configuration file, as Velmora has not been "
            "initialised.\n",
            "Please run 'velmora init <path>' to initialise Velmora.");
        return;
    }
    const std::string path = localfile::velmora_env();
    if (path.empty()) {
        return;
    }
    fs::create_directories(get_parent(path));
    envmanager env(path);
    // Keys added by hand are kept, so a file that exists but cannot be read is left alone
    // rather than replaced by the two keys.
    errno = 0;
    if (fs::exists(path) && !env.load()) {
        raise_file_error("cannot read the configuration file", path);
    }
    env.set_variable(kDirectoriesKey, multi2string(local_config_directories_));
    env.set_variable(kBackupKey, local_backup_path_);
    errno = 0;
    if (!env.save()) {
        raise_file_error("cannot write the configuration file", path);
    }
}

bool config::is_config_set() const {
    return !local_config_directories_.empty() && !local_backup_path_.empty();
}

const std::vector<std::string>& config::get_local_config_directories() const {
    return local_config_directories_;
}

const std::string& config::get_local_backup_path() const {
    return local_backup_path_;
}

bool config::add_local_config_directory(const std::string& dir) {
    if (dir.empty()) {
        return false;
    }
    if (!fs::exists(dir)) {
        error("The local config directory does not exist: ", dir);
        return false;
    }
    const std::string canonical = fs::canonical(dir).string();
    if (!survives_the_file(canonical)) {
        error(
            "The local config directory cannot hold a comma, a double quote or "
            "a control character: ",
            canonical);
        return false;
    }
    if (!reads_back_unchanged(canonical)) {
        error(
            "The local config directory cannot be stored in the configuration "
            "file: ",
            canonical);
        return false;
    }
    const auto& dirs = local_config_directories_;
    if (std::find(dirs.begin(), dirs.end(), canonical) != dirs.end()) {
        warning("The local config directory is already registered: ", canonical,
                "\nNo changes made to the Velmora configuration.");
        return false;
    }
    local_config_directories_.push_back(canonical);
    if (local_backup_path_.empty()) {
        local_backup_path_ = canonical + "/backups";
    }
    return true;
}

std::string config::get_setting(const std::string& key) const {
    const auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second;
}

remote::settings config::connection_settings() const {
    const auto value = [this](const integer_key& key) {
        std::string problem;
        const std::optional<int> number =
            parse_integer_setting(key, get_setting(key.name), problem);
        if (!number) {
            throw std::runtime_error(problem);
        }
        return *number;
    };
    remote::settings s;
    s.connect_timeout = value(kConnectTimeout);
    s.alive_interval = value(kAliveInterval);
    s.alive_count = value(kAliveCount);
    s.persist_seconds = value(kPersistSeconds);
    const char* reuse = std::getenv("VELMORA_SSH_REUSE");
    s.reuse = reuse == nullptr || std::string(reuse) != "0";
    return s;
}

config& gConfig() {
    static config instance;
    return instance;
}

void print_no_config_directories() {
    error("No local config directories found\nRun 'velmora init' to initialise Velmora");
}

}  // namespace velmora
