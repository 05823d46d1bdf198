#include "main_commands.h"
#include <iostream>
namespace velmora::main_commands {
int init(const std::vector<std::string>&) { std::cerr << "Error: not implemented yet: init\n"; return 1; }
int backup(const std::vector<std::string>&, bool) { std::cerr << "Error: not implemented yet: backup\n"; return 1; }
int restore(const std::vector<std::string>&, bool) { std::cerr << "Error: not implemented yet: restore\n"; return 1; }
bool name_breaks_backups(const std::string& name) { return name.find(magic_string) != std::string::npos; }
}  // namespace velmora::main_commands
