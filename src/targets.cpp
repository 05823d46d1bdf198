// Target operands resolved against the registry and the groups of the config directories.
#include "targets.h"

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "directories.h"
#include "names.h"
#include "report.h"
#include "servers.h"
#include "text.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

using name_set = std::set<std::string>;

const std::string kAllGroup = "all";

bool is_pattern(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

bool is_list(const std::string& text) {
    return text.find(',') != std::string::npos;
}

bool is_group(const std::string& text) {
    return !text.empty() && text.front() == '@';
}

// Every configured server's name, each once.
name_set registry_names() {
    name_set names;
    for (const registered_server& server : registered_servers()) {
        names.insert(server.info.name);
    }
    return names;
}

// The file of group `name` in the first config directory that has one; "" when none does.
std::string group_file(const std::string& name) {
    for (int i = 0; i < localpath::num_config_directories(); ++i) {
        const std::string path = localpath::config_group(i, name);
        std::error_code ec;
        if (!path.empty() && fs::is_regular_file(path, ec)) {
            return path;
        }
    }
    return {};
}

// The server names and patterns a group file holds: one a line, blank lines and lines that
// begin with "#" left out.
std::vector<std::string> group_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line);
        if (!line.empty() && line.front() != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// Adds the servers a pattern matches to `out`; false after an error when it matches none.
bool add_pattern(const std::string& pattern, const name_set& registry, name_set& out) {
    bool matched = false;
    for (const std::string& name : registry) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            out.insert(name);
            matched = true;
        }
    }
    if (!matched) {
        error("No server matches: ", pattern);
    }
    return matched;
}

// Adds the server or the servers of a pattern; false after an error when there is none.
bool add_name_or_pattern(const std::string& word, const name_set& registry, name_set& out) {
    if (registry.count(word) != 0) {
        out.insert(word);
        return true;
    }
    if (is_pattern(word)) {
        return add_pattern(word, registry, out);
    }
    error("Server not found: ", word);
    return false;
}

// Adds every server of group `name`; false after an error when the group is missing, holds
// a name or pattern that matches no server, or names no server at all.
bool add_group(const std::string& name, const name_set& registry, name_set& out) {
    if (name == kAllGroup) {
        if (registry.empty()) {
            error("No server matches: @", name);
            return false;
        }
        out.insert(registry.begin(), registry.end());
        return true;
    }
    if (!is_plain_name(name)) {
        error("Invalid group name: ", name);
        return false;
    }
    const std::string path = group_file(name);
    if (path.empty()) {
        error("Group not found: ", name);
        return false;
    }
    const std::vector<std::string> lines = group_lines(path);
    if (lines.empty()) {
        error("No server matches: @", name);
        return false;
    }
    for (const std::string& line : lines) {
        if (!add_name_or_pattern(line, registry, out)) {
            return false;
        }
    }
    return true;
}

bool add_element(const std::string& element, const name_set& registry, name_set& out) {
    if (is_group(element)) {
        return add_group(element.substr(1), registry, out);
    }
    return add_name_or_pattern(element, registry, out);
}

// Adds every element of a comma-separated list; an empty element is refused.
bool add_list(const std::string& list, const name_set& registry, name_set& out) {
    for (const std::string& element : split(list, ",")) {
        if (element.empty()) {
            error("Empty server name in the list: ", list);
            return false;
        }
        if (!add_element(element, registry, out)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_target_form(const std::string& operand) {
    return is_group(operand) || is_list(operand) || is_pattern(operand);
}

std::optional<target_servers> resolve_target(const std::string& operand) {
    // An exact name always means that server, found as every single-server command finds it.
    if (!operand.empty() && !localpath::server(operand).empty()) {
        return target_servers{{operand}, false};
    }
    if (!is_target_form(operand)) {
        error("Server not found: ", operand);
        return std::nullopt;
    }
    const name_set registry = registry_names();
    name_set matched;
    const bool ok = is_list(operand) ? add_list(operand, registry, matched)
                                     : add_element(operand, registry, matched);
    if (!ok) {
        return std::nullopt;
    }
    return target_servers{{matched.begin(), matched.end()}, true};
}

std::vector<std::string> group_names() {
    name_set names{kAllGroup};
    for (int i = 0; i < localpath::num_config_directories(); ++i) {
        const std::string dir = localpath::config_groups(i);
        std::error_code ec;
        if (dir.empty() || !fs::is_directory(dir, ec)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (is_plain_name(name) && entry.is_regular_file(ec)) {
                names.insert(name);
            }
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace velmora
