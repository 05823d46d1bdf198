// Flushing everything the program has printed, before another program writes to the same
// streams or takes over the process.
#pragma once

#include <cstdio>
#include <iostream>

namespace velmora {

// Flushes standard output and error, the C++ streams and every C stream, so that what the
// program printed comes before what a child prints, and is not lost with the process image.
inline void flush_all_streams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace velmora
