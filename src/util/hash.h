// XXH64 content hashes of files and directory trees.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Returns the XXH64 (seed 0) of the file's bytes; 0 with a message when it cannot be read.
std::uint64_t hash_file(const std::string& path);
// Returns the XXH64 of the little-endian file hashes of the tree, in walk order.
std::uint64_t hash_directory_recursive(const std::string& path);
// The `hash` command: prints the tree hash; prints 0 and returns 1 when nothing is at `path`
// or the walk fails.
int hash_demo_raw(const std::string& path);

}  // namespace velmora
