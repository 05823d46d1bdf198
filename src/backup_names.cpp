// The backup archive name scheme.
#include "backup_names.h"

#include <vector>

#include "text.h"

namespace velmora::backups {

// Archive names are joined from four pieces and split back at the separator, while the counting
// and checking functions let callers reject names that would not split back the same way.
int count_separators(const std::string& text) {
    int count = 0;
    // The search resumes one character on, not past the separator, so overlaps count: "-_-_-"
    // gives 2.
    for (auto at = text.find(magic_string); at != std::string::npos;
         at = text.find(magic_string, at + 1)) {
        ++count;
    }
    return count;
}

archive_name new_archive_name(const std::string& server, const std::string& template_name,
                              const std::string& service, const std::string& timestamp) {
    return {server, template_name, service, timestamp + ".tgz"};
}

std::string build_archive_name(const archive_name& name) {
    return name.server + magic_string + name.template_name + magic_string + name.service +
           magic_string + name.stamp;
}

std::optional<archive_name> parse_archive_name(const std::string& file) {
    const std::vector<std::string> parts = split(file, magic_string);
    // Three separators make four parts; extra ones inside a piece would shift the pieces, so such
    // names are refused.
    if (parts.size() != 4) {
        return std::nullopt;
    }
    return archive_name{parts[0], parts[1], parts[2], parts[3]};
}

bool name_breaks_backups(const std::string& name) {
    return name.find(magic_string) != std::string::npos;
}

}  // namespace velmora::backups
