// Flushing everything the program has printed, before another program writes to the same
// streams or takes over the process; turning standard output to standard error for a while.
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

// While it lives, what the program writes to std::cout goes to standard error, for output
// that must not mix with a document or an answer on standard output yet must not be lost.
class stdout_to_stderr {
  public:
    stdout_to_stderr() : saved_(std::cout.rdbuf(std::cerr.rdbuf())) {}
    ~stdout_to_stderr() { std::cout.rdbuf(saved_); }
    stdout_to_stderr(const stdout_to_stderr&) = delete;
    stdout_to_stderr& operator=(const stdout_to_stderr&) = delete;

  private:
    std::streambuf* saved_;
};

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
