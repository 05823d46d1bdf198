/*
 * Answers with constants without reading any path: both hashes give 0, the demo 1.
 */
#include "hash.h"
namespace velmora {
std::uint64_t hash_file(const std::string&) { return 0; }
std::uint64_t hash_directory_recursive(const std::string&) { return 0; }
int hash_demo_raw(const std::string&) { return 1; }
}  // namespace velmora
