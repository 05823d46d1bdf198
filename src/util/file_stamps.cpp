// Stamps of files from their metadata.
#include "file_stamps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <ctime>

namespace velmora {

namespace {

// Turns fstatat results into a text of six decimal fields separated by single spaces, and reads
// fields back out of such a text. The stamping functions all end in file_stamp_into, so the layout
// is set in one place; the readers rely on the type being third and the change time last.
std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

std::string file_stamp(const std::string& path) {
    return path.empty() ? "-" : file_stamp_at(AT_FDCWD, path.c_str());
}

std::string file_stamp_at(int dir_fd, const char* relative) {
    stamp_text stamp;
    file_stamp_into(dir_fd, relative, stamp);
    return std::string(stamp.view());
}

void file_stamp_into(int dir_fd, const char* relative, stamp_text& out) {
    struct stat st = {};
    if (::fstatat(dir_fd, relative, &st, 0) != 0) {
        out.text[0] = '-';
        out.size = 1;
        return;
    }
    // Formed by hand: a Tab press stamps every service.env of the fleet.
    char* end = out.text;
    // Six fields of at most 20 characters and five spaces make 125, which fits the 128 of `text`;
    // a seventh field would need a larger buffer.
    for (const std::int64_t field :
         {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_mode & S_IFMT), static_cast<std::int64_t>(st.st_size),
          nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)}) {
        if (end != out.text) {
            *end++ = ' ';
        }
        end = std::to_chars(end, out.text + sizeof out.text, field).ptr;
    }
    out.size = static_cast<std::size_t>(end - out.text);
}

bool stamp_names_directory(const std::string& stamp) {
    // The third field is the type.
    const std::size_t first = stamp.find(' ');
    // npos is carried along, so a stamp with too few fields, such as "-", ends up returning false.
    const std::size_t second = first == std::string::npos ? first : stamp.find(' ', first + 1);
    const std::size_t third = second == std::string::npos ? second : stamp.find(' ', second + 1);
    return third != std::string::npos &&
           stamp.compare(second + 1, third - second - 1, std::to_string(S_IFDIR)) == 0;
}

std::int64_t stamp_change_time(const std::string& stamp) {
    const std::size_t last = stamp.rfind(' ');
    if (stamp == "-" || last == std::string::npos) {
        return 0;
    }
    try {
        // stoll throws on text that is no number or is out of range, and both count as 0.
        return std::stoll(stamp.substr(last + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

bool stamp_settled_before(const std::string& stamp, std::int64_t moment) {
    constexpr std::int64_t kSettleNs = 1000000000;
    // The comparison is strict: a change at 5000000000 is not settled for the moment 6000000000,
    // but is one nanosecond later.
    return stamp_change_time(stamp) < moment - kSettleNs;
}

std::int64_t wall_clock_ns() {
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

}  // namespace velmora
