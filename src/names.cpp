// The rule for names from outside: what may name a server, service, template or backup file.
#include "names.h"

#include "report.h"

namespace velmora {

bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative, pass for control bytes
        // and be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool check_plain_name(const std::vector<named>& names, bool quiet) {
    for (const auto& [kind, name] : names) {
        // An empty name is let through here although is_plain_name refuses it, so callers that
        // need a name must test for that themselves.
        if (!name.empty() && !is_plain_name(std::string(name))) {
            if (!quiet) {
                error("Invalid ", kind, " name: ", name);
            }
            return false;
        }
    }
    return true;
}

bool check_plain_name(const std::filesystem::directory_entry& entry, const std::string& kind) {
    // Just the last path component is judged, since the full path contains slashes.
    if (is_plain_name(entry.path().filename().string())) {
        return true;
    }
    warning("Skipping ", kind, " with invalid name: ", entry.path().string());
    return false;
}

}  // namespace velmora
