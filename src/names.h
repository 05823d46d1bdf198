// The rule for names from outside: what may name a server, service, template or backup file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Returns true when `name` can be a server, service, template or backup file name: not empty,
// not "." or "..", no "/", no byte below 0x20 and no 0x7F.
bool is_plain_name(const std::string& name);

// A name from outside and what kind of name it is ("server", "backup file", ...).
struct named {
    std::string_view kind;
    std::string_view name;
};

// Returns true when every name is empty (left to the caller's own rule) or a plain name;
// otherwise prints "Error: Invalid KIND name: NAME" for the first that is not (unless
// `quiet`) and returns false.
bool check_plain_name(const std::vector<named>& names, bool quiet = false);
// Returns true when a scanned entry's file name is a plain name; prints "Warning: Skipping
// KIND with invalid name: PATH" and returns false otherwise.
bool check_plain_name(const std::filesystem::directory_entry& entry, const std::string& kind);

}  // namespace velmora
