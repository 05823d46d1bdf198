// Text and file helpers shared by every unit; they know nothing of servers or services.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Returns `s` without leading and trailing C-locale whitespace.
std::string trim(const std::string& s);

// Returns `s` without one pair of enclosing double quotes.
std::string dequote(const std::string& s);

// Returns `s` enclosed in double quotes, nothing escaped. Only for text the operator owns
// and wants the shell to expand (a template run's variable values).
std::string quote(const std::string& s);

// Returns `s` enclosed in double quotes with \ " $ and ` escaped by a backslash: the only
// way an outside value (path, name, argument) goes into a shell command line.
std::string shell_quote(const std::string& s);

// Returns `value` as it is when no shell gives any of its bytes a meaning (so ordinary lines
// read as usual), shell_quote(value) otherwise: for ssh ports and USER@HOST targets.
std::string shell_word(const std::string& value);

// Returns the elements joined by "," after trim and dequote.
std::string multi2string(const std::vector<std::string>& list);

// Returns the comma-separated elements of `text`; commas inside double quotes stay.
std::vector<std::string> string2multi(const std::string& text);

// Returns the decimal value of `s`; prints "Error: Invalid integer string: [s]" and returns 0
// when there is no digit or the value does not fit an int.
int str2int(const std::string& s);

// Fills `lps` with the Knuth-Morris-Pratt prefix table of `pattern`.
void constructLps(const std::string& pattern, std::vector<int>& lps);

// Returns the start positions of every (possibly overlapping) occurrence of `pattern` in `text`.
std::vector<int> search(const std::string& pattern, const std::string& text);

// Returns the number of (possibly overlapping) occurrences of `pattern` in `text`.
int count_substring(const std::string& pattern, const std::string& text);

// Returns the pieces of `text` between occurrences of `separator`, empty pieces kept.
std::vector<std::string> split(const std::string& text, const std::string& separator);

// Copies the tree at `source` to `destination`; prints "Error copying ..." for each failure
// and returns false when there was one.
bool recursive_copy(const std::string& source, const std::string& destination);

// Replaces the content of the file at `path` (the file a symbolic link names, when it is one)
// by `content` through a temporary file beside it and a rename, so a reader sees the old
// content or the new, never a part; an existing file keeps its permission bits. Returns false
// with errno set and the file untouched when any step fails (a full disk, a size limit).
// It ignores SIGXFSZ while it writes, a process-wide setting: call it from one thread only.
bool write_file_atomically(const std::string& path, const std::string& content);

// Replaces every line of the file that contains `search` by `replacement`.
// Prints "Error: Unable to open file: PATH" and returns false when it cannot read or write.
bool replace_line_in_file(const std::string& path, const std::string& search,
                          const std::string& replacement);

// Prints `title` in a box of dashes on standard output.
void maketitle(const std::string& title);

// Returns true when something is at `path`, symbolic links followed; false for "" and when
// the test itself fails.
bool path_exists(const std::string& path);

// Returns true when something is at `path`, symbolic links followed. A link that loops names
// nothing, as a dangling one does; any other failure (a permission error) is thrown.
bool names_something(const std::string& path);

// Return whether `entry` names a directory / a regular file, symbolic links followed. A link
// that loops names nothing, as a dangling one does, so one stray link cannot fail a whole
// scan; any other failure (a permission error) is thrown. Only a link costs a stat.
bool names_directory(const std::filesystem::directory_entry& entry);

bool names_regular_file(const std::filesystem::directory_entry& entry);

// Returns true when `name` can be a server, service, template or backup file name: not empty,
// not "." or "..", no "/", no byte below 0x20 and no 0x7F.
bool is_plain_name(const std::string& name);

// A name from outside and what kind of name it is ("server", "backup file", ...).
struct named {
    std::string_view kind;
    std::string_view name;
};

// Returns true when every name is empty (left to the caller's own rule) or a plain name;
// otherwise prints "Error: Invalid KIND name: NAME" for the first that is not (unless
// `quiet`) and returns false.
bool check_plain_name(const std::vector<named>& names, bool quiet = false);
// Returns true when a scanned entry's file name is a plain name; prints "Warning: Skipping
// KIND with invalid name: PATH" and returns false otherwise.
bool check_plain_name(const std::filesystem::directory_entry& entry, const std::string& kind);

}  // namespace velmora
