// Text and file helpers shared by every unit; they know nothing of servers or services.
#include "utils.h"
#include "report.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace velmora {

namespace {

// The "C" locale's isspace, fixed here because the program switches to the user's locale at
// start-up and that must not change how values are trimmed.
bool is_c_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// These four characters keep a special meaning for a POSIX shell even inside double quotes, which
// is why shell_quote puts a backslash before each.
bool is_shell_special(char c) {
    return c == '\\' || c == '"' || c == '$' || c == '`';
}

// Ends the current piece of string2multi: keeps it when something is left after cleaning.
void flush_piece(std::string& piece, std::vector<std::string>& result) {
    // A piece that is blank, or empty once its quotes are gone, is dropped, so "a, ,b" yields only
    // "a" and "b".
    if (!piece.empty()) {
        std::string cleaned = dequote(trim(piece));
        if (!cleaned.empty()) {
            result.push_back(cleaned);
        }
    }
    // The caller goes on appending to the same buffer, so it is emptied even when nothing was
    // kept.
    piece.clear();
}

// Returns the decimal value at the start of `s` (after blanks and a sign), or false when there
// is no digit or the value leaves the int range.
bool parse_int(const std::string& s, int& value) {
    std::size_t i = 0;
    while (i < s.size() && is_c_space(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // The negative range reaches one further than the positive one: 2147483648 is accepted after a
    // minus sign and refused without it. INT_MIN is widened before it is negated because its
    // negation does not fit an int.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    // The limit is tested after each digit, so the 64-bit magnitude cannot overflow however long
    // the digit run is. Reading stops at the first non-digit and the rest is ignored: " -12ab"
    // gives -12.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (s[i] - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// Returns false when any entry below `source` could not be copied.
bool copy_tree_level(const std::string& source, const std::string& destination) {
    bool copied = true;
    if (fs::is_directory(source)) {
        // An existing destination directory is merged into: files of the same name are overwritten
        // and other files there stay.
        if (!fs::exists(destination)) {
            fs::create_directory(destination);
        }
        for (const auto& entry : fs::directory_iterator(source)) {
            // The recursion goes through recursive_copy, which turns an entry's exception into
            // false, so one failed entry does not stop its siblings. The &= keeps that failure for
            // the final result.
            copied &= recursive_copy(entry.path().string(),
                                     (fs::path(destination) / entry.path().filename()).string());
        }
    } else if (fs::is_regular_file(source)) {
        fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
    }
    return copied;
}

// A type test that failed only because a link names nothing (dangling or looping) is a plain
// "no"; any other failure is thrown.
bool answer_of_type_test(bool answer, const std::error_code& ec, const fs::directory_entry& entry) {
    // The caller's non-throwing test has already answered false for these three errors, so that
    // answer can be passed on as it is.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::too_many_symbolic_link_levels) {
        throw fs::filesystem_error("status", entry.path(), ec);
    }
    return answer;
}

// Always returns false, so that a caller can report and fail in one return statement.
bool report_unopenable(const std::string& path) {
    error("Unable to open file: ", path);
    return false;
}

}  // namespace

std::string trim(const std::string& s) {
    std::size_t first = 0;
    while (first < s.size() && is_c_space(static_cast<unsigned char>(s[first]))) {
        ++first;
    }
    std::size_t last = s.size();
    // The bound is `first`, not 0, so an all-blank string ends with both indexes equal and gives
    // an empty result instead of a negative length.
    while (last > first && is_c_space(static_cast<unsigned char>(s[last - 1]))) {
        --last;
    }
    return s.substr(first, last - first);
}

std::string dequote(const std::string& s) {
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one. Just one pair is removed, so ""a"" becomes "a" with its inner quotes intact.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

std::string quote(const std::string& s) {
    return "\"" + s + "\"";
}

// The result is one double-quoted shell word that expands back to `s`: a$b becomes "a\$b".
std::string shell_quote(const std::string& s) {
    std::string quoted = "\"";
    for (char c : s) {
        if (is_shell_special(c)) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// Leaves a value made up solely of the listed characters unquoted, which keeps printed commands
// readable; one other character, such as a space, sends the whole value through shell_quote.
std::string shell_word(const std::string& value) {
    const bool plain = value.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "0123456789@%+=:,./_-") == std::string::npos;
    return plain ? value : shell_quote(value);
}

std::string multi2string(const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& element : list) {
        joined += dequote(trim(element));
        joined += ',';
    }
    // Each element was followed by a comma, so the last one is taken off; an empty list has none
    // to remove.
    if (!joined.empty()) {
        joined.pop_back();
    }
    return joined;
}

std::vector<std::string> string2multi(const std::string& text) {
    std::vector<std::string> result;
    std::string piece;
    bool inside_quotes = false;
    for (char c : dequote(trim(text))) {
        // Quote characters only switch the state and are not stored, while a comma between them is
        // ordinary text: a, b,"c,d" gives the three values a, b and c,d.
        if (c == '"') {
            inside_quotes = !inside_quotes;
        } else if (c == ',' && !inside_quotes) {
            flush_piece(piece, result);
        } else {
            piece += c;
        }
    }
    // The last piece has no comma after it to trigger the flush.
    flush_piece(piece, result);
    return result;
}

// A bad string is reported and gives 0, so the return value alone does not tell it from a valid
// "0".
int str2int(const std::string& s) {
    int value = 0;
    if (!parse_int(s, value)) {
        error("Invalid integer string: [", s, "]");
        return 0;
    }
    return value;
}

// Sets lps[i] to the length of the longest proper prefix of the pattern that also ends at i;
// search uses it to resume after a mismatch. For "aabaaa" the table is 0,1,0,1,2,2.
void constructLps(const std::string& pattern, std::vector<int>& lps) {
    lps.assign(pattern.size(), 0);
    std::size_t len = 0;
    std::size_t i = 1;
    while (i < pattern.size()) {
        if (pattern[i] == pattern[len]) {
            lps[i++] = static_cast<int>(++len);
        } else if (len != 0) {
            // Falls back to the next shorter prefix without moving i, so the same character is
            // tried again. At the last "a" of "aabaaa", len drops from 2 to 1, then matches and
            // grows to 2.
            len = static_cast<std::size_t>(lps[len - 1]);
        } else {
            lps[i++] = 0;
        }
    }
}

std::vector<int> search(const std::string& pattern, const std::string& text) {
    std::vector<int> positions;
    // An empty pattern has no positions; without this return, pattern[j] would be compared and
    // lps[j - 1] read from an empty table.
    if (pattern.empty()) {
        return positions;
    }
    std::vector<int> lps;
    constructLps(pattern, lps);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < text.size()) {
        if (text[i] == pattern[j]) {
            ++i;
            if (++j == pattern.size()) {
                positions.push_back(static_cast<int>(i - j));
                // Keeps the part of the match that can begin another one, so overlapping matches
                // are found: "aa" in "aaaa" gives 0, 1 and 2, and count_substring counts 3.
                j = static_cast<std::size_t>(lps[j - 1]);
            }
        } else if (j != 0) {
            j = static_cast<std::size_t>(lps[j - 1]);
        } else {
            ++i;
        }
    }
    return positions;
}

int count_substring(const std::string& pattern, const std::string& text) {
    return static_cast<int>(search(pattern, text).size());
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    if (separator.empty()) {
        return {text};
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Empty pieces are kept, unlike in string2multi: "a,b," split at "," gives "a", "b" and "".
    for (std::size_t found; (found = text.find(separator, start)) != std::string::npos;) {
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool recursive_copy(const std::string& source, const std::string& destination) {
    try {
        // Exceptions are caught at every level of the recursion, since copy_tree_level calls back
        // here for each entry.
        return copy_tree_level(source, destination);
    } catch (const fs::filesystem_error& e) {
        std::cerr << "Error copying " << source << " to " << destination << ": " << e.what()
                  << std::endl;
        return false;
    }
}

namespace {

// Returns the permission bits a new file of this process gets.
mode_t new_file_mode() {
    // The mask can be read through umask only by setting it, so the old value is put back at once.
    // A mask of 022 gives mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes all of `content` to `fd`; false with errno set when a write fails. A file size limit
// makes the write fail (EFBIG) instead of ending the program by SIGXFSZ.
bool write_all(int fd, const std::string& content) {
    struct sigaction ignore = {};
    struct sigaction before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &before);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // A write may take only part of the data, so the next one starts where this one ended.
        done += static_cast<std::size_t>(n);
    }
    // Restoring the signal action could change errno, which callers read to learn why the write
    // failed.
    const int error = errno;
    sigaction(SIGXFSZ, &before, nullptr);
    errno = error;
    return done == content.size();
}

// Fills the open temporary file `fd` and gives it `mode`; false with errno set on failure.
bool fill_temporary(int fd, const std::string& content, mode_t mode) {
    // The mode is set explicitly because mkstemp creates the file with owner-only access. The sync
    // comes last, before the caller renames the file into place.
    return write_all(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::path target(path);
    // A link to an existing file is resolved so that the rename replaces that file and the link
    // survives; a dangling link is itself replaced.
    if (fs::is_symlink(target, ec) && fs::exists(target, ec)) {
        target = fs::canonical(target, ec);
    }
    struct stat existing = {};
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode();
    // The temporary file sits beside the target because rename cannot move a file between file
    // systems.
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool written = fill_temporary(fd, content, mode);
    // Closing comes first in the expression so that the descriptor is released even when filling
    // failed; a failed close counts as a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // Removing the temporary file must not hide the error that caused the failure.
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool replace_line_in_file(const std::string& path, const std::string& search,
                          const std::string& replacement) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return report_unopenable(path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The whole line is replaced, not just the matching text, and an empty search string
        // matches every line.
        lines.push_back(line.find(search) != std::string::npos ? replacement : line);
    }
    in.close();
    std::string content;
    for (const auto& line : lines) {
        // getline removed the line breaks, so each is added back; a last line that had none gains
        // one.
        content += line + '\n';
    }
    if (!write_file_atomically(path, content)) {
        return report_unopenable(path);
    }
    return true;
}

void maketitle(const std::string& title) {
    // The four extra dashes cover the "| " and " |" around the title.
    const std::string rule(title.size() + 4, '-');
    std::cout << rule << std::endl;
    std::cout << "| " << title << " |" << std::endl;
    std::cout << rule << std::endl;
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool names_something(const std::string& path) {
    std::error_code ec;
    const bool answer = fs::exists(path, ec);
    // A merely missing path leaves no error in `ec`, so it answers false; a link loop does too,
    // while failures such as denied access are thrown. path_exists answers false for all of these.
    if (ec && ec != std::errc::too_many_symbolic_link_levels) {
        throw fs::filesystem_error("status", path, ec);
    }
    return answer;
}

bool names_directory(const fs::directory_entry& entry) {
    std::error_code ec;
    const bool answer = entry.is_directory(ec);
    return answer_of_type_test(answer, ec, entry);
}

bool names_regular_file(const fs::directory_entry& entry) {
    std::error_code ec;
    const bool answer = entry.is_regular_file(ec);
    return answer_of_type_test(answer, ec, entry);
}

bool is_plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        // The unsigned conversion keeps bytes from 0x80 up, as in UTF-8 names, from comparing as
        // negative and being refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool check_plain_name(const std::vector<named>& names, bool quiet) {
    for (const auto& [kind, name] : names) {
        // An empty name passes here, although is_plain_name refuses it. The first bad name ends
        // the check, so at most one error is printed.
        if (!name.empty() && !is_plain_name(std::string(name))) {
            if (!quiet) {
                error("Invalid ", kind, " name: ", name);
            }
            return false;
        }
    }
    return true;
}

bool check_plain_name(const std::filesystem::directory_entry& entry, const std::string& kind) {
    // Only the last path component is tested, since the full path holds slashes.
    if (is_plain_name(entry.path().filename().string())) {
        return true;
    }
    warning("Skipping ", kind, " with invalid name: ", entry.path().string());
    return false;
}

}  // namespace velmora
