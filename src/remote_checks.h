// Whether paths exist on a server: the remote existence tests, each one ssh run.
#pragma once

#include <string>
#include <vector>

#include "server_env_manager.h"

namespace velmora {

// Each returns true when the path is there on the server as a directory, or as a regular
// file; false also when the server cannot be reached. Neither prints why.
bool check_remote_dir_exists(const server_env_manager& env, const std::string& path);
bool check_remote_file_exists(const server_env_manager& env, const std::string& path);
// Returns true when every path is a regular file on the server; prints "Error: Required items
// not found on remote server: " and the last component of each path when not.
bool check_remote_items_exist(const server_env_manager& env, const std::vector<std::string>& paths);
// The remote line of check_remote_items_exist, and what it prints when that line fails.
std::string remote_items_line(const std::vector<std::string>& paths);
void report_missing_items(const std::vector<std::string>& paths);

}  // namespace velmora
