// Private cache files: their directory, a trusted read and an atomic write.
#include "private_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "files.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// Whether `st` belongs to this user and nobody else may write it.
bool owned_and_unshared(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool is_own_directory(const std::string& dir) {
    struct stat st = {};
    // lstat does not follow a link, so a symbolic link to a directory fails the S_ISDIR test.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && owned_and_unshared(st);
}

// Creates DIR (0700) and what is missing above it (0700, as a cache home is made).
bool make_private_directory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    const std::string parent = fs::path(dir).parent_path().string();
    // The recursion climbs until a parent exists or can be made. The root is its own parent, which
    // ends the climb, as does a relative path that runs out of parts.
    if (parent.empty() || parent == dir || !make_private_directory(parent)) {
        return false;
    }
    // EEXIST counts as success here too, since another process may have made the directory in the
    // meantime.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string cache_directory(const std::string& app) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/" + app;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/" + app;
    }
    return {};
}

std::optional<std::string> read_private_file(const std::string& dir, const std::string& name,
                                             std::size_t limit) {
    if (dir.empty() || !is_own_directory(dir)) {
        return std::nullopt;
    }
    const std::string path = dir + "/" + name;
    // O_NOFOLLOW makes open fail when the last part of the path is a symbolic link, and O_NONBLOCK
    // keeps it from waiting on a FIFO without a writer, which the S_ISREG test then turns down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st = {};
    std::optional<std::string> content;
    // fstat asks about the opened file, so the file tested is the one read even if the name is
    // given to another meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owned_and_unshared(st)) {
        std::string text(std::min(static_cast<std::size_t>(st.st_size), limit), '\0');
        std::size_t done = 0;
        ssize_t n = 0;
        while (done < text.size() && (n = ::read(fd, text.data() + done, text.size() - done)) > 0) {
            done += static_cast<std::size_t>(n);
        }
        // A failed read, or a file that ends before the size fstat gave, yields nothing rather
        // than a part. An empty file yields an empty string.
        if (done == text.size()) {
            content = std::move(text);
        }
    }
    ::close(fd);
    return content;
}

bool private_directory_ready(const std::string& dir) {
    // make_private_directory accepts whatever already has the name, even a plain file, so
    // is_own_directory has to come after it.
    return !dir.empty() && make_private_directory(dir) && is_own_directory(dir) &&
           ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool write_private_file(const std::string& dir, const std::string& name,
                        const std::string& content) {
    if (!private_directory_ready(dir)) {
        return false;
    }
    std::string temporary = dir + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, content);
    written = ::close(fd) == 0 && written;
    const std::string path = dir + "/" + name;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace velmora
