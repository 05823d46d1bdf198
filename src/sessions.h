// The interactive sessions and editing by name: an ssh session on a configured server, the
// editor on a file or on a server's server.env. Each hands the process over for good.
#pragma once

#include <string>

namespace velmora {

// Replaces the process with `ssh -tt USER@HOST -p PORT [command]`; returns false (after a
// message) when the server is unknown or invalid.
bool interactive_ssh(const std::string& server_name, const std::string& command);
// Replaces the process with the editor on `path`; `message` is printed when it closes.
[[noreturn]] void edit_file(const std::string& path, const std::string& message);
// Opens the server's server.env in the editor; returns false when the server is unknown.
bool edit_server(const std::string& server_name);

}  // namespace velmora
