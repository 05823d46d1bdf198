// Reads, writes and expands NAME=value environment files.
#include "envmanager.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

#include "files.h"
#include "text.h"

namespace velmora {

namespace {

// A value may name itself through the environment (X='$X'); past this many substitutions
// the expansion gives up and keeps what it has.
constexpr int kMaxSubstitutions = 100;

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct reference {
    std::size_t start;
    std::size_t length;
    std::string name;
};

// Returns the reference that starts at the "$" at `pos`, if one does: ${NAME} is tried
// before $NAME. `close` is the first "}" after `pos` (npos when there is none).
std::optional<reference> reference_at(const std::string& text, std::size_t pos, std::size_t close) {
    const std::size_t after = pos + 1;
    if (after < text.size() && text[after] == '{') {
        if (close != std::string::npos && close > after + 1) {
            return reference{pos, close - pos + 1, text.substr(after + 1, close - after - 1)};
        }
    }
    std::size_t end = after;
    while (end < text.size() && is_name_byte(text[end])) {
        ++end;
    }
    if (end == after) {
        return std::nullopt;
    }
    return reference{pos, end - pos, text.substr(after, end - after)};
}

// Returns the leftmost reference in `text`, if any. The closing brace is searched for again
// only once the scan has passed it, so many "${" without a "}" cost one pass, not one each.
std::optional<reference> first_reference(const std::string& text) {
    std::size_t close = 0;
    for (std::size_t pos = text.find('$'); pos != std::string::npos;
         pos = text.find('$', pos + 1)) {
        if (close != std::string::npos && close <= pos + 1) {
            close = text.find('}', pos + 2);
        }
        if (auto ref = reference_at(text, pos, close)) {
            return ref;
        }
    }
    return std::nullopt;
}

envmanager::environment_observer& observer() {
    static envmanager::environment_observer instance;
    return instance;
}

std::string environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (observer()) {
        observer()(name, value);
    }
    return value ? std::string(value) : std::string();
}

// Returns the name and value of one line, or nothing for a comment or a line without "=".
std::optional<std::pair<std::string, std::string>> parse_line(const std::string& raw) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') {
        return std::nullopt;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(dequote(trim(line.substr(0, eq))), dequote(trim(line.substr(eq + 1))));
}

}  // namespace

envmanager::envmanager(std::string path) : path_(std::move(path)) {}

bool envmanager::load() {
    std::ifstream in(path_);
    if (!in) {
        return false;
    }
    std::map<std::string, std::string> read;
    std::string line;
    while (std::getline(in, line)) {
        if (auto entry = parse_line(line)) {
            read[entry->first] = entry->second;
        }
    }
    // A directory opens like a file but cannot be read.
    if (in.bad()) {
        return false;
    }
    variables_ = std::move(read);
    return true;
}

bool envmanager::save() const {
    std::string text;
    for (const auto& [name, value] : variables_) {
        text += name + "=\"" + value + "\"\n";
    }
    // Written in place, a write cut short would lose every key after the cut.
    return write_file_atomically(path_, text);
}

std::string envmanager::get_variable(const std::string& name) const {
    const auto it = variables_.find(dequote(trim(name)));
    return it == variables_.end() ? std::string() : it->second;
}

void envmanager::get_all_variables(std::map<std::string, std::string>& out) const {
    out = variables_;
}

void envmanager::set_variable(const std::string& name, const std::string& value) {
    variables_[dequote(trim(name))] = dequote(trim(value));
}

std::string envmanager::expand_patterns(const std::string& text) {
    std::string result = text;
    // Every search starts again from the beginning, so a value that brings in a further
    // reference is expanded in turn.
    for (int done = 0; done < kMaxSubstitutions; ++done) {
        const auto ref = first_reference(result);
        if (!ref) {
            break;
        }
        result.replace(ref->start, ref->length, environment_value(ref->name));
    }
    return result;
}

std::string envmanager::get_variable_substituted(const std::string& name) const {
    return expand_patterns(get_variable(name));
}

void envmanager::get_all_variables_substituted(std::map<std::string, std::string>& out) const {
    out.clear();
    for (const auto& [name, value] : variables_) {
        out[name] = expand_patterns(value);
    }
}

void envmanager::observe_environment(environment_observer observe) {
    observer() = std::move(observe);
}

}  // namespace velmora
