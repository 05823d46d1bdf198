// The one process runner: a program and its arguments through posix_spawn with close-on-exec
// pipes, so concurrent runs never hold each other's pipes open.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The most a captured run may print: a probe's answer is a few lines per service, and no
// server may make this program grow without bound.
constexpr std::size_t kCaptureLimit = 4 * 1024 * 1024;

// Where a program started by run_program reads and writes; by default the program's own.
struct child_streams {
    bool null_stdin = false;
    bool null_stdout = false;
    bool null_stderr = false;
    // When set, standard input is /dev/null and standard output and error are appended here,
    // up to `capture_limit` bytes; past it the program is ended (SIGTERM) and the run fails
    // (status 1).
    std::string* capture = nullptr;
    std::size_t capture_limit = kCaptureLimit;
    // When set (and `capture` is not), standard input is /dev/null and what the program writes
    // is handed here as it arrives, in pieces of any size: `stream` 1 for its standard output,
    // 2 for its standard error. It is called from the thread that runs the program.
    std::function<void(int stream, std::string_view piece)> on_output = nullptr;
    // The program's environment ("NAME=value" entries ending in a null pointer); this
    // program's own when null.
    char* const* environment = nullptr;
    // When set, called with the exit status once the program has ended, before an interrupt
    // ends this program; with 127 when it was not started (also when an interrupt came first).
    std::function<void(int status)> on_end = nullptr;
    // When not empty, standard input carries this text first (and nothing of it reaches the
    // argument list); then its end, or with `relay_input` (and neither null_stdin nor
    // capture) what this program's standard input gives, until that ends or the program
    // ends. What the program did not read by its end is dropped.
    std::string input;
    bool relay_input = false;
    // When not -1, standard input first carries what this descriptor gives up to its end
    // (written there by the caller, when it is ready), then as above; a descriptor that ends
    // without a byte gives the program only the end of its input. The caller keeps it open
    // until the program has ended.
    int input_from = -1;
    // With `capture`, above 0: a program still running after this many seconds is ended the
    // same way, and `*timed_out` (when given) is set.
    int time_limit = 0;
    bool* timed_out = nullptr;
};

// Runs argv[0], looked up on PATH, with the arguments `argv` (no shell); returns its exit
// status (128 + signal number when killed, 127 when it cannot be started). What the program
// printed before is flushed first. SIGINT, SIGTERM and SIGHUP end the whole command: the signal is
// passed on to the running programs, and once they have ended the interrupt hooks run and
// the program ends by the same signal, so the caller never sees the status of an
// interrupted step. A signal while no program runs ends the command the same way.
int run_program(const std::vector<std::string>& argv, const child_streams& streams = {});

// Starts every program of `argvs` at once, each with `streams` (no capture), and waits for
// them all; returns their statuses in order. An interrupt does not end the wait: it is
// meant for the interrupt hooks, which must finish their work.
std::vector<int> run_programs_at_once(const std::vector<std::vector<std::string>>& argvs,
                                      const child_streams& streams);

}  // namespace velmora
