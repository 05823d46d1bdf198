// What a run over many servers reports: the summary line and the JSON document.
#include "fanout_report.h"

#include <cstdio>

#include "fanout_child.h"
#include "json.h"

namespace velmora {
namespace {

// A status from 129 on is a run ended by a signal; 255 is the unreachable status itself.
constexpr int kFirstSignalStatus = 129;

// One decimal and the unit, for the line people read: 12.34 gives "12.3 s". snprintf is bounded by
// the buffer, so a huge value is cut short instead of overrunning it.
std::string seconds_text(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", seconds);
    return buffer;
}

// Names come in the order of `results`; the separator goes before each name but the first, so none
// trails.
std::string names_with(const std::vector<server_result>& results, server_outcome outcome) {
    std::string names;
    for (const server_result& result : results) {
        if (result.outcome == outcome) {
            names += (names.empty() ? "" : ", ") + result.server;
        }
    }
    return names;
}

std::size_t count_of(const std::vector<server_result>& results, server_outcome outcome) {
    std::size_t count = 0;
    for (const server_result& result : results) {
        count += result.outcome == outcome ? 1 : 0;
    }
    return count;
}

// "F failed" and, when there are any, ": a, b".
std::string counted(const std::vector<server_result>& results, server_outcome outcome,
                    const char* word) {
    const std::size_t count = count_of(results, outcome);
    const std::string text = std::to_string(count) + " " + word;
    return count == 0 ? text : text + ": " + names_with(results, outcome);
}

const char* outcome_word(server_outcome outcome) {
    switch (outcome) {
        case server_outcome::ok:
            return "ok";
        case server_outcome::failed:
            return "failed";
        case server_outcome::unreachable:
            return "unreachable";
        case server_outcome::stopped:
            return "stopped";
        // Leaves the switch for the return below it, which also gives the function a value on
        // every path.
        case server_outcome::not_run:
            break;
    }
    return "not run";
}

// A bare number for JSON, without the unit that seconds_text adds: 1.5 gives 1.500.
std::string json_seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

std::string json_result(const server_result& result) {
    // A server that was not run has no exit status; null keeps its stored number from being read
    // as a real one.
    const bool ran = result.outcome != server_outcome::not_run;
    return "    {\"server\": " + json_string(result.server) + ", \"status\": \"" +
           outcome_word(result.outcome) +
           "\", \"exit_status\": " + (ran ? std::to_string(result.exit_status) : "null") +
           ", \"seconds\": " + json_seconds(result.seconds) +
           ", \"stdout\": " + json_string(result.out) + ", \"stderr\": " + json_string(result.err) +
           "}";
}

}  // namespace

// The test for 255 must come before the signal range, which also covers it. So 1 and 128 are
// failed, 130 is stopped and 255 is unreachable. not_run never comes from here, since it has no
// status to judge.
server_outcome outcome_of(int exit_status) {
    if (exit_status == 0) {
        return server_outcome::ok;
    }
    if (exit_status == kUnreachableStatus) {
        return server_outcome::unreachable;
    }
    return exit_status >= kFirstSignalStatus ? server_outcome::stopped : server_outcome::failed;
}

// Failed and unreachable are shown even at zero, for example "3 servers: 1 ok, 1 failed: b; 1
// unreachable: c (2.5 s)".
std::string summary_line(const std::vector<server_result>& results, double seconds) {
    std::string line = std::to_string(results.size()) +
                       (results.size() == 1 ? " server: " : " servers: ") +
                       std::to_string(count_of(results, server_outcome::ok)) + " ok, " +
                       counted(results, server_outcome::failed, "failed") + "; " +
                       counted(results, server_outcome::unreachable, "unreachable");
    // These two outcomes are added only when some server has them, which keeps the usual line
    // short.
    for (const auto outcome : {server_outcome::stopped, server_outcome::not_run}) {
        if (count_of(results, outcome) != 0) {
            line += "; " + counted(results, outcome, outcome_word(outcome));
        }
    }
    return line + " (" + seconds_text(seconds) + ")";
}

// `seconds` is the caller's figure for the whole run, not a sum of the servers' own times.
std::string fanout_json(const std::vector<server_result>& results, double seconds) {
    std::string text = "{\n  \"servers\": [\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        // JSON allows no comma after the last element; with no results the array is simply empty.
        text += json_result(results[i]) + (i + 1 < results.size() ? ",\n" : "\n");
    }
    text += "  ],\n  \"summary\": {\"servers\": " + std::to_string(results.size());
    for (const auto outcome :
         {server_outcome::ok, server_outcome::failed, server_outcome::unreachable,
          server_outcome::stopped, server_outcome::not_run}) {
        std::string key = outcome_word(outcome);
        // The summary key takes an underscore, while a server's "status" keeps the space: "not
        // run".
        key = key == "not run" ? "not_run" : key;
        text += ", \"" + key + "\": " + std::to_string(count_of(results, outcome));
    }
    return text + ", \"seconds\": " + json_seconds(seconds) + "}\n}\n";
}

// True for an empty list; a server that was not run counts against it.
bool all_ok(const std::vector<server_result>& results) {
    for (const server_result& result : results) {
        if (result.outcome != server_outcome::ok) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora
