// A command over many servers: one child run of this program per server through the process
// runner, their lines relayed whole behind the server's name, and the summary.
#include "fanout_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "fanout.h"
#include "fanout_child.h"
#include "fanout_report.h"
#include "files.h"
#include "interrupts.h"
#include "lines.h"
#include "parallel.h"
#include "process.h"
#include "report.h"
#include "streams.h"

extern char** environ;

namespace velmora {
namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// This program's environment with the child's marker added, as posix_spawn takes it.
struct child_environment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;

    child_environment() {
        const std::string marker = std::string(kFanoutChildVariable) + "=";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).substr(0, marker.size()) != marker) {
                entries.emplace_back(*entry);
            }
        }
        entries.push_back(marker + "1");
        for (std::string& entry : entries) {
            pointers.push_back(entry.data());
        }
        pointers.push_back(nullptr);
    }
};

// The state every server's run shares: the results, the output lock and the count of runs
// that were handed to the process runner and have not ended yet.
struct fanout_state {
    fanout_state(const fanout_request& r, std::string path)
        : request(r), program(std::move(path)) {}

    const fanout_request& request;
    std::string program;
    child_environment environment;
    clock_type::time_point start = clock_type::now();
    std::vector<server_result> results;
    std::mutex output;
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

// Prints one line of a server's run whole, on the stream it came on, behind the server's name.
void print_line(fanout_state& state, const std::string& server, int stream,
                const std::string& line) {
    std::lock_guard lock(state.output);
    write_all(stream == 1 ? STDOUT_FILENO : STDERR_FILENO, server + ": " + line + "\n");
}

// Takes what a server's run wrote: kept for the JSON document, or printed line by line.
struct output_relay {
    fanout_state& state;
    server_result& result;
    std::string partial[2];

    void take(int stream, std::string_view piece) {
        if (state.request.json) {
            (stream == 1 ? result.out : result.err).append(piece);
            return;
        }
        for (const std::string& line : take_lines(partial[stream - 1], piece)) {
            print_line(state, result.server, stream, line);
        }
    }
    // A last line without its newline is printed whole too.
    void finish() {
        for (int stream = 1; stream <= 2; ++stream) {
            if (!partial[stream - 1].empty()) {
                print_line(state, result.server, stream, partial[stream - 1]);
                partial[stream - 1].clear();
            }
        }
    }
};

void record_end(fanout_state& state, output_relay& relay, int status,
                clock_type::time_point started) {
    relay.finish();
    std::lock_guard lock(state.mutex);
    server_result& result = relay.result;
    result.seconds = seconds_since(started);
    result.exit_status = status;
    // An interrupt that came before the program started leaves the server not run.
    const bool never_started = status == 127 && pending_stop_signal() != 0;
    result.outcome = never_started ? server_outcome::not_run : outcome_of(status);
    --state.running;
    state.ended.notify_all();
}

void run_one(fanout_state& state, std::size_t index) {
    server_result& result = state.results[index];
    std::vector<std::string> words = state.request.words;
    words[0] = state.program;
    words[state.request.server_at] = result.server;
    output_relay relay{state, result, {}};
    const clock_type::time_point started = clock_type::now();
    child_streams streams;
    streams.environment = state.environment.pointers.data();
    streams.on_output = [&relay](int stream, std::string_view piece) { relay.take(stream, piece); };
    streams.on_end = [&](int status) { record_end(state, relay, status, started); };
    {
        std::lock_guard lock(state.mutex);
        ++state.running;
    }
    run_program(words, streams);
}

void print_summary(fanout_state& state) {
    const double seconds = seconds_since(state.start);
    if (state.request.json) {
        std::lock_guard lock(state.output);
        write_all(STDOUT_FILENO, fanout_json(state.results, seconds));
    }
    std::lock_guard lock(state.output);
    write_all(STDERR_FILENO, summary_line(state.results, seconds) + "\n");
}

// Names the servers a rolling run did not touch, after a batch in which one failed.
void report_untouched(fanout_state& state, std::size_t from) {
    std::string names;
    for (std::size_t i = from; i < state.results.size(); ++i) {
        names += (names.empty() ? "" : ", ") + state.results[i].server;
    }
    std::lock_guard lock(state.output);
    write_all(STDERR_FILENO, "Stopped after a failure; not touched: " + names + "\n");
}

bool batch_ok(const fanout_state& state, std::size_t from, std::size_t to) {
    return std::all_of(state.results.begin() + static_cast<std::ptrdiff_t>(from),
                       state.results.begin() + static_cast<std::ptrdiff_t>(to),
                       [](const server_result& r) { return r.outcome == server_outcome::ok; });
}

// Runs the servers in batches of `batch` (all at once when 0), at most `limit` at once.
void run_batches(fanout_state& state, std::size_t limit) {
    const std::size_t count = state.results.size();
    const std::size_t batch = state.request.serial == 0 ? count : state.request.serial;
    for (std::size_t from = 0; from < count; from += batch) {
        const std::size_t to = std::min(count, from + batch);
        for_each_bounded(to - from, std::min(limit, batch),
                         [&](std::size_t i) { run_one(state, from + i); });
        if (to < count && !batch_ok(state, from, to)) {
            report_untouched(state, to);
            return;
        }
    }
}

// After an interrupt: waits for every run the process runner was handed (each was passed the
// signal) and prints the summary of what finished.
void finish_after_interrupt(fanout_state& state) {
    std::unique_lock lock(state.mutex);
    state.ended.wait(lock, [&] { return state.running == 0; });
    lock.unlock();
    print_summary(state);
}

std::string own_program() {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("/proc/self/exe") : path.string();
}

}  // namespace

int run_fanout(const fanout_request& request) {
    std::optional<std::size_t> limit = request.parallel;
    if (request.parallel == 0) {
        limit = plan_fanout(request.servers.size());
    }
    if (!limit) {
        return 1;
    }
    fanout_state state(request, own_program());
    for (const std::string& server : request.servers) {
        state.results.push_back({.server = server});
    }
    flush_all_streams();
    const int hook = add_interrupt_hook([&state] { finish_after_interrupt(state); });
    run_batches(state, std::max<std::size_t>(1, *limit));
    remove_interrupt_hook(hook);
    print_summary(state);
    return all_ok(state.results) ? 0 : 1;
}

}  // namespace velmora
