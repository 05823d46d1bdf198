// XXH64 content hashes of files and directory trees.
#include "hash.h"

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "file_hash.h"
#include "tree_window.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace velmora {

namespace {

// The CPUs this thread may run on.
std::size_t cpu_count() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
    }
    return std::max(std::thread::hardware_concurrency(), 1U);
}

// Returns the tree hash, or nothing when the state cannot be made or the walk fails
// (both printed).
std::optional<std::uint64_t> tree_hash(const std::string& path, const TreeReading& reading) {
    file_hash::HashState state = file_hash::new_state();
    if (!state) {
        return std::nullopt;
    }
    const tree_window::TreeWindow window = tree_window::open_window(state.get(), reading);
    try {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (names_regular_file(entry)) {
                tree_window::append(*window, entry.path().native());
            } else {
                tree_window::hand_over_before_directory(*window);
            }
        }
    } catch (const fs::filesystem_error& e) {
        // The files met before the failure are fed and reported first, as they were read.
        tree_window::feed_all(*window);
        std::cerr << "Filesystem error: " << e.what() << std::endl;
        return std::nullopt;
    }
    tree_window::feed_all(*window);
    return XXH64_digest(state.get());
}

}  // namespace

std::uint64_t hash_file(const std::string& path) {
    file_hash::Reader reader;
    return file_hash::report(file_hash::read_hash(reader, path.c_str()), path);
}

// One reader per CPU; four while they mostly wait, because a reader that waits for the disk
// leaves its CPU to another, and a cold tree of small files is read fastest with many
// requests at once (at most 64, beyond which the disk gains nothing). A ring of 65,536
// files, because on a busy machine a reader can lose its processor for milliseconds while it
// holds the front files, and the other readers should go on with the files behind them.
TreeReading default_tree_reading() {
    constexpr std::size_t kWaitingReadersPerCpu = 4;
    constexpr std::size_t kMostReaders = 64;
    const std::size_t cpus = std::min(cpu_count(), kMostReaders);
    return {cpus, std::min(kWaitingReadersPerCpu * cpus, kMostReaders), std::size_t{1} << 16};
}

std::uint64_t hash_directory_recursive(const std::string& path) {
    return hash_directory_recursive(path, default_tree_reading());
}

std::uint64_t hash_directory_recursive(const std::string& path, const TreeReading& reading) {
    return tree_hash(path, reading).value_or(0);
}

int hash_demo_raw(const std::string& path) {
    std::error_code ignored;
    if (path.empty() || !fs::exists(path, ignored)) {
        std::cout << "0" << std::endl;
        return 1;
    }
    const std::optional<std::uint64_t> hash = tree_hash(path, default_tree_reading());
    std::cout << hash.value_or(0) << std::endl;
    return hash ? 0 : 1;
}

}  // namespace velmora
