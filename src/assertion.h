// The assertion report: where a failed check stands, and the coloured report that ends the run.
#pragma once

#include <optional>
#include <string>

namespace vel {

// Where the condition an assertion tests stands in the source.
struct SourceLocation {
    std::string file;
    int line;
    std::string function;
};

// Writes the assertion report for `expression` at `location` (with `message` when given) to
// standard error and ends the process with status 1, buffers flushed.
[[noreturn]] void assert_fail(const std::string& expression, const SourceLocation& location,
                              const std::optional<std::string>& message);

}  // namespace vel
