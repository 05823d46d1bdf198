// File helpers: existence and type tests, the scan of a directory's subdirectories, copying a
// tree, replacing a file's content at once, replacing lines.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace velmora {

// Returns true when something is at `path`, symbolic links followed; false for "" and when
// the test itself fails.
bool path_exists(const std::string& path);

// Returns true when something is at `path`, symbolic links followed. A link that loops names
// nothing, as a dangling one does; any other failure (a permission error) is thrown.
bool names_something(const std::string& path);

// Returns whether `entry` names a regular file, symbolic links followed. A link that loops
// names nothing, as a dangling one does, so one stray link cannot fail a whole scan; any other
// failure (a permission error) is thrown. Only a link costs a stat.
bool names_regular_file(const std::filesystem::directory_entry& entry);

// What a scan does with an entry whose type cannot be learned although it names something (a
// link into a directory that may not be searched): throw the failure, or pass the entry over.
enum class unsettled_entry { raise, skip };

// Returns false to end a scan early.
using entry_visitor = std::function<bool(const std::filesystem::directory_entry&)>;

// Calls `visit` for each entry of the directory `dir` that names a directory, symbolic links
// followed, in the order the file system lists them, until `visit` returns false. A link that
// dangles or loops names nothing; only a link costs a stat. Returns false when `visit` ended
// the scan. Throws when `dir` cannot be listed.
bool for_each_subdirectory(const std::string& dir, const entry_visitor& visit,
                           unsettled_entry unsettled = unsettled_entry::raise);

// Calls `visit` with the name and type (a dirent d_type: DT_REG, DT_LNK, DT_UNKNOWN...) of
// each entry of the directory `dir` but "." and "..", in the order the file system lists
// them. It forms no path: cheaper than a directory_iterator over a directory of thousands.
// Throws as a directory_iterator does when `dir` cannot be listed.
void for_each_entry_name(const std::string& dir,
                         const std::function<void(const char*, unsigned char)>& visit);

// Writes all of `content` to `fd`; false with errno set when a write fails. A file size limit
// makes the write fail (EFBIG) instead of ending the program by SIGXFSZ.
bool write_all(int fd, const std::string& content);

// Ignores SIGXFSZ in the whole process from the first call on, so that a file size limit makes
// a write fail (EFBIG) instead of ending the program. It is set once and never put back: threads
// that write side by side would otherwise put back each other's setting, and one of them could
// be ended while it writes. Returns whether the process was started with the signal ignored, as
// the programs it starts should then get it.
bool ignore_file_size_signal();

// Returns the directory part of `path` by the platform's rules; "" for "".
std::string get_parent(const std::string& path);

// Returns true when a directory of PATH holds an executable regular file `name` (an empty
// entry of PATH is the working directory, as the shell takes it).
bool program_on_path(const std::string& name);

// Copies the tree at `source` to `destination`; prints "Error copying ..." for each failure
// and returns false when there was one.
bool recursive_copy(const std::string& source, const std::string& destination);

// Replaces the content of the file at `path` (the file a symbolic link names, when it is one)
// by `content` through a temporary file beside it and a rename, so a reader sees the old
// content or the new, never a part; an existing file keeps its permission bits. Returns false
// with errno set and the file untouched when any step fails (a full disk, a size limit).
bool write_file_atomically(const std::string& path, const std::string& content);

// Replaces every line of the file that contains `search` by `replacement`.
// Prints "Error: Unable to open file: PATH" and returns false when it cannot read or write.
bool replace_line_in_file(const std::string& path, const std::string& search,
                          const std::string& replacement);

}  // namespace velmora
