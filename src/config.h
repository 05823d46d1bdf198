// The user configuration: registered local config directories, the backup directory, and
// the further keys (connection settings, the overview's fan-out) with their one parser.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "remote_argv.h"

namespace velmora {

// A whole-number key of the user configuration: the values it accepts, and its value when it
// is absent or empty.
struct integer_key {
    std::string name;
    int min;
    int max;
    int unset;
};

// Returns the value `text` (trimmed) gives `key`: `key.unset` when it is empty, the number
// when it is written with digits only (no more of them than `key.max` has) and lies from
// `key.min` to `key.max`. Otherwise returns nullopt with `problem` set to "Invalid value for
// KEY in the user configuration (a whole number from MIN to MAX): TEXT"; prints nothing.
std::optional<int> parse_integer_setting(const integer_key& key, const std::string& text,
                                         std::string& problem);

class config {
  public:
    // Reads ~/.config/velmora/velmora.env; returns true when the file was read. Hands the
    // remote layer the run's connection settings (see connection_settings) either way, or,
    // when they are invalid, the problem (remote::settings::problem).
    bool load_config();
    // Writes the two keys this program owns, keeping any other key the file holds.
    // Prints two warning lines and writes nothing when no directory is registered.
    void save_config();
    bool is_config_set() const;
    const std::vector<std::string>& get_local_config_directories() const;
    const std::string& get_local_backup_path() const;
    // Registers the canonical form of `dir`; prints why and returns false when it is
    // missing or already registered (silently false for an empty `dir`).
    bool add_local_config_directory(const std::string& dir);
    // Returns the value (references expanded) of any other key of the file, "" when absent.
    std::string get_setting(const std::string& key) const;
    // Returns the connection settings: the ssh.* keys, and VELMORA_SSH_REUSE=0 from the
    // environment turning reuse off. Throws std::runtime_error with parse_integer_setting's
    // problem when a key holds an invalid value.
    remote::settings connection_settings() const;

  private:
    bool read_file();

    std::map<std::string, std::string> settings_;
    std::vector<std::string> local_config_directories_;
    std::string local_backup_path_;
};

// Returns the process-wide configuration.
config& gConfig();

// Prints on standard error that no local config directory is registered and how to register one.
void print_no_config_directories();

// Sets the colour mode from VELMORA_COLOR when it is set and not empty, else from the `color`
// key of `settings` (nullptr before the configuration is read); throws a runtime_error naming
// an invalid value. NO_COLOR still wins over either.
void apply_color_setting(const config* settings);

}  // namespace velmora
