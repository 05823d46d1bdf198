// The one way this program starts a shell line: posix_spawn of /bin/sh -c with close-on-exec
// pipes, so concurrent runs never hold each other's pipes open.
#pragma once

#include <string>

namespace velmora {

// Runs `line` with the program's standard streams; returns its exit status
// (128 + signal number when killed, 127 when it cannot be started).
int run_shell(const std::string& line);

// Runs `line` with standard input from /dev/null and standard output and error appended
// to `out`; returns its exit status as run_shell does.
int run_shell_capture(const std::string& line, std::string& out);

}  // namespace velmora
