// XXH64 content hashes of files and directory trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// Returns the XXH64 (seed 0) of the file's bytes; 0 with a message when it cannot be read.
std::uint64_t hash_file(const std::string& path);

// How a tree's files are read side by side: `readers` reader threads, and up to
// `waiting_readers` while the readers mostly wait for the disk; at most `ring` files between
// the walk and the oldest file not yet fed to the tree's hash (the walk waits there). All at
// least one.
struct TreeReading {
    std::size_t readers;
    std::size_t waiting_readers;
    std::size_t ring;
};

// The sizes the `hash` command uses, from the CPUs this thread may run on.
TreeReading default_tree_reading();

// Returns the XXH64 of the little-endian file hashes of the tree, in walk order, whatever
// order the readers hash the files in; prints a message for each unreadable file, in walk
// order, and one when the walk fails (0 then).
std::uint64_t hash_directory_recursive(const std::string& path);
std::uint64_t hash_directory_recursive(const std::string& path, const TreeReading& reading);

// The `hash` command: prints the tree hash; prints 0 and returns 1 when nothing is at `path`
// or the walk fails.
int hash_demo_raw(const std::string& path);

}  // namespace velmora
