// The checksum beside a local backup archive: ARCHIVE.xxh64 holds the archive's XXH64 as 16
// lowercase hex digits, two blanks and the archive's file name (the line checksum tools read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::backup_checksum {

// The extension of a checksum file, appended to the archive's whole name.
inline const std::string kExtension = ".xxh64";

// Returns the path of the checksum file of the archive at `archive`.
std::string checksum_path(const std::string& archive);
// Returns the checksum file's line for an archive named `name` whose hash is `hash`.
std::string checksum_line(std::uint64_t hash, const std::string& name);
// Returns the hash a checksum file's text records, or nullopt when it is not one line of
// 16 hex digits, two blanks and a name.
std::optional<std::uint64_t> recorded_hash(const std::string& text);

// Writes the checksum file of the local archive `archive`; returns true on success, prints
// why not.
bool write_checksum(const std::string& archive);
// Returns true when the archive has no checksum file or matches the one it has; prints one
// error naming the archive otherwise.
bool verify_checksum(const std::string& archive);

}  // namespace velmora::backup_checksum
