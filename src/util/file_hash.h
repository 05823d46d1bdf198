// The XXH64 of one file's bytes, read through a reader's own state and buffer, and what
// hashing it gave, so that whoever feeds the value can say why a file has none.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::file_hash {

struct StateFree {
    void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
};
using HashState = std::unique_ptr<XXH64_state_t, StateFree>;

// Returns a state reset with seed 0, or null after printing why.
HashState new_state();

// What hashing one file gave; the message for a failure is printed by whoever feeds it,
// so that a tree's messages come in walk order whichever thread read the file.
enum class Outcome { hashed, no_state, unreadable };
struct FileHash {
    std::uint64_t value = 0;
    Outcome outcome = Outcome::hashed;
};

// Prints why `path` has no hash, if it has none, and returns the value to feed for it.
std::uint64_t report(const FileHash& hash, const std::string& path);

// One reader's state and buffer, made once and used for every file it reads, so a reader's
// memory stays the same however many files pass through it. A null state cannot hash.
struct Reader {
    Reader();
    HashState state;
    std::unique_ptr<char[]> buffer;
};

// Hashes the file at `path` with the reader's state and buffer; prints nothing.
FileHash read_hash(Reader& reader, const char* path);

// Feeds `value` as 8 bytes, least significant first, whatever the host's byte order.
void feed_le64(XXH64_state_t* state, std::uint64_t value);

}  // namespace velmora::file_hash
