// Stamps of files from their metadata.
#include "file_stamps.h"

#include <sys/stat.h>

#include <charconv>
#include <ctime>

namespace velmora {

namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

std::string file_stamp(const std::string& path) {
    struct stat st = {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return "-";
    }
    // Formed by hand: a Tab press stamps every service.env of the fleet.
    char text[128];
    char* end = text;
    for (const std::int64_t field :
         {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_mode & S_IFMT), static_cast<std::int64_t>(st.st_size),
          nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)}) {
        if (end != text) {
            *end++ = ' ';
        }
        end = std::to_chars(end, text + sizeof text, field).ptr;
    }
    return std::string(text, end);
}

std::int64_t stamp_change_time(const std::string& stamp) {
    const std::size_t last = stamp.rfind(' ');
    if (stamp == "-" || last == std::string::npos) {
        return 0;
    }
    try {
        return std::stoll(stamp.substr(last + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

std::int64_t wall_clock_ns() {
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

}  // namespace velmora
