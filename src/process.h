// The one way this program starts a shell line: posix_spawn of /bin/sh -c with close-on-exec
// pipes, so concurrent runs never hold each other's pipes open.
#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// Runs `line` with the program's standard streams; returns its exit status
// (128 + signal number when killed, 127 when it cannot be started).
int run_shell(const std::string& line);

// The most a captured run may print: a probe's answer is a few lines per service, and no
// server may make this program grow without bound.
constexpr std::size_t kCaptureLimit = 4 * 1024 * 1024;

// Runs `line` with standard input from /dev/null and standard output and error appended
// to `out`; returns its exit status as run_shell does. Past `limit` bytes the rest is not
// read (the child's next write fails), `out` gains only the first `limit` and the run
// counts as failed: status 1.
int run_shell_capture(const std::string& line, std::string& out, std::size_t limit = kCaptureLimit);

}  // namespace velmora
