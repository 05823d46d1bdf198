// The interactive hand-overs: the process becomes ssh (a session on a server) or the
// editor; nothing of the program runs after them.
#pragma once

#include <string>

namespace velmora {

// Replaces the process with `ssh -tt USER@HOST -p PORT [command]`; returns false (after a
// message) when the server is unknown or invalid.
bool interactive_ssh(const std::string& server_name, const std::string& command);
// Replaces the process with the editor on `path`; `message` is echoed when it closes.
[[noreturn]] void edit_file(const std::string& path, const std::string& message);
// Opens the server's server.env in the editor; returns false when the server is unknown.
bool edit_server(const std::string& server_name);

}  // namespace velmora
