// The checksum beside a local backup archive: written after the archive comes home, checked
// before a restore touches the server.
#include "backup_checksum.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files.h"
#include "hash.h"
#include "report.h"

namespace velmora::backup_checksum {
namespace {

namespace fs = std::filesystem;

// Writing and checking share one text form. write_checksum hashes the local archive, formats the
// line and writes it out; verify_checksum reads that line back, parses it strictly and only then
// hashes the archive again. A hash is taken from the local file as it stands, so the archive must
// be complete before write_checksum runs.
constexpr std::size_t kHexDigits = 16;
constexpr char kDigits[] = "0123456789abcdef";
const std::string kBetween = "  ";

std::string hex_of(std::uint64_t hash) {
    std::string text(kHexDigits, '0');
    // Fills from the last digit back, lowest four bits first, so leading zeros stay: 0x2f becomes
    // fourteen zeros and then "2f".
    for (std::size_t i = kHexDigits; i-- > 0; hash >>= 4) {
        text[i] = kDigits[hash & 0xF];
    }
    return text;
}

std::optional<std::uint64_t> parse_hex(const std::string& text) {
    // Sixteen digits of four bits fill the 64-bit value exactly, so the shifts below lose nothing.
    if (text.size() != kHexDigits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        // strchr finds the terminator too.
        const char* at = c == '\0' ? nullptr : std::strchr(kDigits, c);
        // Uppercase digits end here too, since kDigits holds only lowercase ones.
        if (at == nullptr) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint64_t>(at - kDigits);
    }
    return value;
}

// Returns the whole text of the file at `path`, or nullopt when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

}  // namespace

std::string checksum_path(const std::string& archive) {
    return archive + kExtension;
}

std::string checksum_line(std::uint64_t hash, const std::string& name) {
    return hex_of(hash) + kBetween + name + "\n";
}

std::optional<std::uint64_t> recorded_hash(const std::string& text) {
    const std::size_t end = text.find('\n');
    // The only newline must be the last character, and at least 19 characters must precede it: 16
    // digits, two blanks and a name of one or more. Checking the length first also keeps compare
    // from throwing on short text.
    if (end == std::string::npos || end + 1 != text.size() || end <= kHexDigits + kBetween.size() ||
        text.compare(kHexDigits, kBetween.size(), kBetween) != 0) {
        return std::nullopt;
    }
    return parse_hex(text.substr(0, kHexDigits));
}

bool write_checksum(const std::string& archive) {
    const std::uint64_t hash = hash_file(archive);
    const std::string path = checksum_path(archive);
    if (!write_file_atomically(path, checksum_line(hash, fs::path(archive).filename().string()))) {
        error("Could not write the checksum file ", path, ": ", std::strerror(errno));
        return false;
    }
    return true;
}

bool verify_checksum(const std::string& archive) {
    const std::string path = checksum_path(archive);
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link counts as a checksum file
    // and ends as unreadable below instead of passing as absent.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return true;
    }
    const std::optional<std::string> text = read_text(path);
    const std::optional<std::uint64_t> recorded = text ? recorded_hash(*text) : std::nullopt;
    if (!recorded) {
        error("Unreadable checksum file, restore aborted: ", path);
        return false;
    }
    if (hash_file(archive) != *recorded) {
        error("Backup file does not match its checksum, restore aborted: ", archive);
        return false;
    }
    return true;
}

}  // namespace velmora::backup_checksum
