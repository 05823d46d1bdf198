// File helpers: existence and type tests, the scan of a directory's subdirectories, copying a
// tree, replacing a file's content at once, replacing lines.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "report.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// Returns false when any entry below `source` could not be copied.
bool copy_tree_level(const std::string& source, const std::string& destination) {
    bool copied = true;
    if (fs::is_directory(source)) {
        // An existing destination directory is kept and merged into. create_directory makes one
        // level only, so the destination's parent must exist; when it does not, the exception ends
        // in recursive_copy, which called this function.
        if (!fs::exists(destination)) {
            fs::create_directory(destination);
        }
        for (const auto& entry : fs::directory_iterator(source)) {
            // The call goes back through recursive_copy, whose own catch turns a failure into
            // false, and &= makes the call whatever `copied` holds, so one bad entry does not keep
            // its siblings from being copied.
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
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::too_many_symbolic_link_levels) {
        throw fs::filesystem_error("status", entry.path(), ec);
    }
    return answer;
}

bool report_unopenable(const std::string& path) {
    error("Unable to open file: ", path);
    return false;
}

// Returns the permission bits a new file of this process gets.
mode_t new_file_mode() {
    // umask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
    // then gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Fills the open temporary file `fd` and gives it `mode`; false with errno set on failure.
bool fill_temporary(int fd, const std::string& content, mode_t mode) {
    // mkstemp creates the file for its owner alone, hence the fchmod, which the umask does not
    // affect. The data is synced before write_file_atomically renames the file, so the new name
    // does not reach the disk ahead of its content. The chain stops at the first step that fails.
    return write_all(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
}

// Whether a scan takes `entry` for a directory: a type test that cannot be settled is thrown
// or, when the scan skips such entries, a plain "no".
bool is_subdirectory(const fs::directory_entry& entry, unsettled_entry unsettled) {
    std::error_code ec;
    const bool answer = entry.is_directory(ec);
    return unsettled == unsettled_entry::skip ? answer : answer_of_type_test(answer, ec, entry);
}

}  // namespace

bool ignore_file_size_signal() {
    static std::once_flag once;
    static bool started_ignored = false;
    // call_once makes later callers wait for the first, so none reads started_ignored before it is
    // set. The old action is queried before SIG_IGN is installed; the other way round the answer
    // would be true whatever the process inherited.
    std::call_once(once, [] {
        struct sigaction before = {};
        sigaction(SIGXFSZ, nullptr, &before);
        started_ignored = before.sa_handler == SIG_IGN;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, nullptr);
    });
    return started_ignored;
}

bool write_all(int fd, const std::string& content) {
    ignore_file_size_signal();
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked: with 10 bytes and 4 taken, the next call starts
        // at offset 4 and asks for 6. A call that fails with EINTR wrote nothing and is repeated
        // as it was.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == content.size();
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

bool names_something(const std::string& path) {
    std::error_code ec;
    const bool answer = fs::exists(path, ec);
    // exists clears `ec` when the path is simply missing, so, unlike answer_of_type_test, this
    // test has only the looping link to let through.
    if (ec && ec != std::errc::too_many_symbolic_link_levels) {
        throw fs::filesystem_error("status", path, ec);
    }
    return answer;
}

bool names_regular_file(const fs::directory_entry& entry) {
    std::error_code ec;
    const bool answer = entry.is_regular_file(ec);
    return answer_of_type_test(answer, ec, entry);
}

bool for_each_subdirectory(const std::string& dir, const entry_visitor& visit,
                           unsettled_entry unsettled) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (is_subdirectory(entry, unsettled) && !visit(entry)) {
            return false;
        }
    }
    return true;
}

void for_each_entry_name(const std::string& dir,
                         const std::function<void(const char*, unsigned char)>& visit) {
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
    if (!stream) {
        throw fs::filesystem_error("directory iterator cannot open directory", fs::path(dir),
                                   std::error_code(errno, std::system_category()));
    }
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call, because `visit` may leave a value of its own there.
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            visit(entry->d_name, entry->d_type);
        }
        errno = 0;
    }
    if (errno != 0) {
        throw fs::filesystem_error("directory iterator cannot advance", fs::path(dir),
                                   std::error_code(errno, std::system_category()));
    }
}

std::string get_parent(const std::string& path) {
    return path.empty() ? std::string() : fs::path(path).parent_path().string();
}

bool recursive_copy(const std::string& source, const std::string& destination) {
    try {
        return copy_tree_level(source, destination);
    } catch (const fs::filesystem_error& e) {
        std::cerr << "Error copying " << source << " to " << destination << ": " << e.what()
                  << std::endl;
        return false;
    }
}

bool write_file_atomically(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::path target(path);
    // A link is resolved first; otherwise the rename would replace the link itself and leave the
    // file it names as it was.
    if (fs::is_symlink(target, ec) && fs::exists(target, ec)) {
        target = fs::canonical(target, ec);
    }
    struct stat existing = {};
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode();
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems. For conf/a.txt the template is conf/.a.txt.XXXXXX, and mkstemp writes the real name
    // over the X's in place, which the later rename and unlink use.
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool written = fill_temporary(fd, content, mode);
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // unlink can overwrite errno, so the cause of the failure is kept for the caller.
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
        // The whole line gives way, not just the match. An empty `search` is found in every line.
        lines.push_back(line.find(search) != std::string::npos ? replacement : line);
    }
    in.close();
    std::string content;
    for (const auto& line : lines) {
        content += line + '\n';
    }
    if (!write_file_atomically(path, content)) {
        return report_unopenable(path);
    }
    return true;
}

bool program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    const std::string dirs = path;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last entry counts: for "/bin:" the second pass
    // starts at 5, the size, and tries ".". An empty PATH gets one such pass.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = end == start ? "." : dirs.substr(start, end - start);
        const std::string candidate = dir + "/" + name;
        std::error_code ec;
        // The type test is needed because X_OK also succeeds for a directory that may be searched.
        if (std::filesystem::is_regular_file(candidate, ec) &&
            access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace velmora
