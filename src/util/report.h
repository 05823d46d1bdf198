// The one printer of "Error: " and "Warning: " lines: each line is composed first and written
// at once, so lines from the overview's threads do not cut into each other.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace velmora {

namespace detail {
template <typename... Parts>
void report_line(std::ostream& out, const char* prefix, const Parts&... parts) {
    std::ostringstream line;
    line << prefix;
    (line << ... << parts);
    line << "\n";
    out << line.str() << std::flush;
}
}  // namespace detail

// Prints "Error: " and `parts` as one line on standard error.
template <typename... Parts>
void error(const Parts&... parts) {
    detail::report_line(std::cerr, "Error: ", parts...);
}

// The same; returns 1, the failure exit status, for a command to pass up.
template <typename... Parts>
int error_status(const Parts&... parts) {
    error(parts...);
    return 1;
}

// Prints "Warning: " and `parts` as one line on standard error.
template <typename... Parts>
void warning(const Parts&... parts) {
    detail::report_line(std::cerr, "Warning: ", parts...);
}

// Prints "Warning: " and `parts` as one line on standard output, where lookups that may
// still succeed another way report what they did not find.
template <typename... Parts>
void warning_on_stdout(const Parts&... parts) {
    detail::report_line(std::cout, "Warning: ", parts...);
}

}  // namespace velmora
