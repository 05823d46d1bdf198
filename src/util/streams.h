// Flushing everything the program has printed, before another program writes to the same
// streams or takes over the process.
#pragma once

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace velmora {

// Flushes standard output and error, the C++ streams and every C stream, so that what the
// program printed comes before what a child prints, and is not lost with the process image.
inline void flush_all_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

// Returns what `build` returns, with what it printed on `stream` kept in `kept` instead.
template <typename Build>
auto with_output_kept(std::ostream& stream, std::string& kept, Build build) {
    std::ostringstream buffer;
    std::streambuf* const old = stream.rdbuf(buffer.rdbuf());
    auto result = build();
    stream.rdbuf(old);
    kept = buffer.str();
    return result;
}

}  // namespace velmora
