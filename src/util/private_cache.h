// Files a program keeps for itself between runs, under the user's cache directory: private to
// the user, replaced at once, and read only when nobody else could have written them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// Returns $XDG_CACHE_HOME/APP, or $HOME/.cache/APP when XDG_CACHE_HOME is unset or not an
// absolute path; "" when neither can be formed.
std::string cache_directory(const std::string& app);

// Creates DIR (0700) and its parents when missing; returns whether it is then the user's own
// and may be written, as write_private_file needs. Prints nothing.
bool private_directory_ready(const std::string& dir);

// Returns the content of the file NAME in DIR when both are this user's own and nobody else
// may write them (the file a regular file, no symbolic link on the way); nothing otherwise.
// Only its first `limit` bytes when it is longer.
std::optional<std::string> read_private_file(const std::string& dir, const std::string& name,
                                             std::size_t limit = SIZE_MAX);

// Replaces the file NAME in DIR by `content` through a temporary file and a rename, readable
// by the user alone (0600); creates DIR (0700) and its parents when missing. Returns false,
// the old file as it was, when any step fails or DIR is not the user's own; prints nothing.
bool write_private_file(const std::string& dir, const std::string& name,
                        const std::string& content);

}  // namespace velmora
