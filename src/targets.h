// Target operands: what a word in the server position names. In this order: the server of
// that exact name; `@NAME`, a group (the file groups/NAME of the first config directory that
// has it, one server name or pattern per line; `@all` is every server); a comma-separated
// list of targets; a shell-style pattern (`*`, `?`, `[...]`) matched against server names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The servers one target operand names. `many` is true when the operand is a group, a
// pattern or a list (even of one server), false for an exact server name.
struct target_servers {
    std::vector<std::string> names;
    bool many = false;
};

// Returns true when `operand` is written as a group, a list or a pattern rather than as one
// server's name.
bool is_target_form(const std::string& operand);

// Returns the servers a target operand names, in name order, or nullopt after an "Error: "
// line (a target that matches no server names it; an unknown exact name keeps "Error: Server
// not found: NAME").
std::optional<target_servers> resolve_target(const std::string& operand);

// Returns the names of every group of every config directory, each once, in name order.
std::vector<std::string> group_names();

}  // namespace velmora
