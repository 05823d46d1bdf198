// What a file's metadata says about whether it changed: a stamp of a path, compared later
// without reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Returns the stamp of what is at `path`, symbolic links followed: device, inode, type, size,
// modification and change times in nanoseconds, as one text; "-" when nothing is there (or
// it cannot be examined). An edit, a replacement, an entry added to or removed from a
// directory each change its stamp.
std::string file_stamp(const std::string& path);

// The same for `relative` below the open directory `dir_fd` (AT_FDCWD: the working directory).
std::string file_stamp_at(int dir_fd, const char* relative);

// A stamp formed in place: comparing the stamps of thousands of paths then allocates nothing.
struct stamp_text {
    char text[128];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
};

// The stamp of `relative` below `dir_fd`, as file_stamp_at forms it, into `out`.
void file_stamp_into(int dir_fd, const char* relative, stamp_text& out);

// Returns whether `stamp` is of a directory.
bool stamp_names_directory(const std::string& stamp);

// Returns the change time in nanoseconds since the epoch that `stamp` holds; 0 for "-".
std::int64_t stamp_change_time(const std::string& stamp);

// Returns whether what `stamp` describes last changed well before `moment` (nanoseconds since
// the epoch): a second or more, longer than a tick of any file system's clock, so that a
// later change cannot leave the stamp as it is. Only then may a stamp vouch for what was read.
bool stamp_settled_before(const std::string& stamp, std::int64_t moment);

// Returns the time now, in nanoseconds since the epoch, on the clock file times are taken from.
std::int64_t wall_clock_ns();

}  // namespace velmora
