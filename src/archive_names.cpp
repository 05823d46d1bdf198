// The backups directory's archive names and their cache file: a header line, the directory,
// its stamp, then one name per line (a plain name holds no newline).
#include "archive_names.h"

#include <dirent.h>

#include <functional>
#include <sstream>
#include <string_view>

#include "file_stamps.h"
#include "files.h"
#include "names.h"
#include "private_cache.h"

namespace velmora {

namespace {

const std::string kMagic = "velmora archive names 1";

bool is_archive_name(std::string_view name) {
    return name.size() > 4 && name.ends_with(".tgz");
}

std::string cache_file_name(const std::string& dir) {
    std::ostringstream name;
    name << "backups-" << std::hex << std::hash<std::string>{}(dir);
    return name.str();
}

// Returns the names holding `part` that the file holds when it is of `dir` and the
// directory's stamp still holds. The file is read in place: it names every backup of the
// fleet, of which a Tab wants one service's.
std::optional<std::vector<std::string>> names_if_current(std::string_view text,
                                                         const std::string& dir,
                                                         std::string_view part) {
    std::size_t start = 0;
    const auto next_line = [&]() -> std::optional<std::string_view> {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        return line;
    };
    const auto magic = next_line();
    const auto listed = next_line();
    const auto stamp = next_line();
    if (!magic || !listed || !stamp || *magic != kMagic || *listed != dir ||
        *stamp != file_stamp(dir)) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (start < text.size()) {
        const auto name = next_line();
        if (!name) {
            return std::nullopt;
        }
        if (name->find(part) != std::string_view::npos) {
            names.emplace_back(*name);
        }
    }
    return names;
}

// Lists the archive names of `dir`; nothing when one is not a plain-named regular file.
std::optional<std::vector<std::string>> list_archive_names(const std::string& dir) {
    std::vector<std::string> names;
    bool plain = true;
    try {
        for_each_entry_name(dir, [&](const char* name, unsigned char type) {
            if (is_archive_name(name)) {
                plain = plain && type == DT_REG && is_plain_name(name);
                names.emplace_back(name);
            }
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!plain) {
        return std::nullopt;
    }
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> cached_archive_names(const std::string& dir,
                                                             std::string_view part) {
    const std::string cache = cache_directory("velmora");
    const std::string file = cache_file_name(dir);
    if (const auto text = read_private_file(cache, file)) {
        if (auto names = names_if_current(*text, dir, part)) {
            return names;
        }
    }
    if (!private_directory_ready(cache)) {
        return std::nullopt;
    }
    // Stamped before it is listed: an entry made meanwhile changes the stamp after this one.
    const std::int64_t start = wall_clock_ns();
    const std::string stamp = file_stamp(dir);
    auto names = list_archive_names(dir);
    if (names && stamp != "-" && stamp_settled_before(stamp, start)) {
        std::string text = kMagic + "\n" + dir + "\n" + stamp + "\n";
        for (const std::string& name : *names) {
            text += name + "\n";
        }
        write_private_file(cache, file, text);
    }
    if (names) {
        std::erase_if(*names, [part](const std::string& name) {
            return name.find(part) == std::string::npos;
        });
    }
    return names;
}

}  // namespace velmora
