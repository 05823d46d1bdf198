// XXH64 content hashes of files and directory trees.
#include "hash.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "utils.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// 64 KiB reads keep the walk as fast as a plain checksum tool; 4 KiB reads cost about 1.7x
// on large trees because of the syscall count. The value fed does not depend on it.
constexpr std::size_t kReadBufferSize = 64 * 1024;

struct StateFree {
    void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
};
using HashState = std::unique_ptr<XXH64_state_t, StateFree>;

// Returns a state reset with seed 0, or null after printing why.
HashState new_state() {
    HashState state(XXH64_createState());
    if (!state || XXH64_reset(state.get(), 0) != XXH_OK) {
        std::cerr << "Failed to create hash state" << std::endl;
        return nullptr;
    }
    return state;
}

struct FdClose {
    int fd;
    ~FdClose() { ::close(fd); }
};

// Feeds every byte of the open file to `state`; false on a read error.
bool feed_file(int fd, XXH64_state_t* state) {
    const auto buffer = std::make_unique<char[]>(kReadBufferSize);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kReadBufferSize);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        XXH64_update(state, buffer.get(), static_cast<std::size_t>(got));
    }
}

// Feeds `value` as 8 bytes, least significant first, whatever the host's byte order.
void feed_le64(XXH64_state_t* state, std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    XXH64_update(state, bytes, sizeof bytes);
}

// Returns the tree hash, or nothing when the state cannot be made or the walk fails
// (both printed).
std::optional<std::uint64_t> tree_hash(const std::string& path) {
    HashState state = new_state();
    if (!state) {
        return std::nullopt;
    }
    try {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (names_regular_file(entry)) {
                feed_le64(state.get(), hash_file(entry.path().string()));
            }
        }
    } catch (const fs::filesystem_error& e) {
        std::cerr << "Filesystem error: " << e.what() << std::endl;
        return std::nullopt;
    }
    return XXH64_digest(state.get());
}

}  // namespace

std::uint64_t hash_file(const std::string& path) {
    HashState state = new_state();
    if (!state) {
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "Failed to open file: " << path << std::endl;
        return 0;
    }
    const FdClose closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!feed_file(fd, state.get())) {
        // A file that stops reading halfway has no content hash; it counts as unreadable.
        std::cerr << "Failed to open file: " << path << std::endl;
        return 0;
    }
    return XXH64_digest(state.get());
}

std::uint64_t hash_directory_recursive(const std::string& path) {
    return tree_hash(path).value_or(0);
}

int hash_demo_raw(const std::string& path) {
    std::error_code ignored;
    if (path.empty() || !fs::exists(path, ignored)) {
        std::cout << "0" << std::endl;
        return 1;
    }
    const std::optional<std::uint64_t> hash = tree_hash(path);
    std::cout << hash.value_or(0) << std::endl;
    return hash ? 0 : 1;
}

}  // namespace velmora
