// The backup archive name scheme: SERVER-_-TEMPLATE-_-SERVICE-_-STAMP.tgz.
#pragma once

#include <optional>
#include <string>

namespace velmora::backups {

// Separator of the pieces of a backup file name.
inline const std::string magic_string = "-_-";

// The pieces of SERVER-_-TEMPLATE-_-SERVICE-_-STAMP: `stamp` is everything after the third
// separator, the time stamp and its ".tgz".
struct archive_name {
    std::string server;
    std::string template_name;
    std::string service;
    std::string stamp;
    bool operator==(const archive_name&) const = default;
};

// Returns the pieces of a new archive taken at `timestamp` ("%Y-%m-%d_%H-%M-%S").
archive_name new_archive_name(const std::string& server, const std::string& template_name,
                              const std::string& service, const std::string& timestamp);
// Returns the file name of `name`. It parses back into the same pieces unless a piece holds
// the separator or one forms across a joint ("db-_" before "-_-").
std::string build_archive_name(const archive_name& name);
// Returns the pieces of `file`, or nullopt unless it holds the separator exactly three times.
std::optional<archive_name> parse_archive_name(const std::string& file);

// True when `name` holds the separator and so would break backup file names.
bool name_breaks_backups(const std::string& name);

// Returns the number of (possibly overlapping) separators in `text`.
int count_separators(const std::string& text);

}  // namespace velmora::backups
