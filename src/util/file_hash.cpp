// One file's XXH64, read in large chunks through a reader's own buffer.
#include "file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace velmora::file_hash {

namespace {

// 64 KiB reads keep the walk as fast as a plain checksum tool; 4 KiB reads cost about 1.7x
// on large trees because of the syscall count. The value fed does not depend on it.
constexpr std::size_t kReadBufferSize = 64 * 1024;

}  // namespace

HashState new_state() {
    HashState state(XXH64_createState());
    if (!state || XXH64_reset(state.get(), 0) != XXH_OK) {
        std::cerr << "Failed to create hash state" << std::endl;
        return nullptr;
    }
    return state;
}

std::uint64_t report(const FileHash& hash, const std::string& path) {
    if (hash.outcome == Outcome::no_state) {
        std::cerr << "Failed to create hash state" << std::endl;
    } else if (hash.outcome == Outcome::unreadable) {
        std::cerr << "Failed to open file: " << path << std::endl;
    }
    return hash.outcome == Outcome::hashed ? hash.value : 0;
}

Reader::Reader()
    : state(XXH64_createState()), buffer(std::make_unique_for_overwrite<char[]>(kReadBufferSize)) {}

namespace {

struct FdClose {
    int fd;
    ~FdClose() { ::close(fd); }
};

// Reads into the buffer, retrying when a signal interrupts; the byte count or -1.
ssize_t read_some(int fd, Reader& reader) {
    for (;;) {
        const ssize_t got = ::read(fd, reader.buffer.get(), kReadBufferSize);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// Feeds every byte of the open file to the reader's state; false on a read error.
bool feed_file(int fd, Reader& reader) {
    for (bool first = true;; first = false) {
        const ssize_t got = read_some(fd, reader);
        if (got <= 0) {
            return got == 0;
        }
        // Only a file larger than one buffer gains from a wider read-ahead; asking before
        // the first read would cost every small file a system call.
        if (first && static_cast<std::size_t>(got) == kReadBufferSize) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        XXH64_update(reader.state.get(), reader.buffer.get(), static_cast<std::size_t>(got));
    }
}

}  // namespace

FileHash read_hash(Reader& reader, const char* path) {
    if (!reader.state || XXH64_reset(reader.state.get(), 0) != XXH_OK) {
        return {0, Outcome::no_state};
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {0, Outcome::unreadable};
    }
    const FdClose closer{fd};
    // A file that stops reading halfway has no content hash; it counts as unreadable.
    if (!feed_file(fd, reader)) {
        return {0, Outcome::unreadable};
    }
    return {XXH64_digest(reader.state.get()), Outcome::hashed};
}

void feed_le64(XXH64_state_t* state, std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    XXH64_update(state, bytes, sizeof bytes);
}

}  // namespace velmora::file_hash
