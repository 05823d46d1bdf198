// The user configuration: registered local config directories and the backup directory.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmora {

class config {
  public:
    // Reads ~/.config/velmora/velmora.env; returns true when the file was read.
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

  private:
    std::map<std::string, std::string> settings_;
    std::vector<std::string> local_config_directories_;
    std::string local_backup_path_;
};

// Returns the process-wide configuration.
config& gConfig();

// Prints on standard error that no local config directory is registered and how to register one.
void print_no_config_directories();

}  // namespace velmora
