// What a run over many servers reports: each server's result, the summary line and the JSON
// document.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// How one server's run ended. `not_run`: never started (a rolling run stopped before its
// batch, or an interrupt came first); `stopped`: ended by an interrupt.
enum class server_outcome { ok, failed, unreachable, not_run, stopped };

struct server_result {
    std::string server;
    server_outcome outcome = server_outcome::not_run;
    int exit_status = 0;
    double seconds = 0;
    std::string out = {};
    std::string err = {};
};

// Returns the outcome of a run that ended with `exit_status` (the child's unreachable status
// says ssh could not reach the server; a status from a signal says it was stopped).
server_outcome outcome_of(int exit_status);

// Returns the summary line, without its newline: "N servers: K ok, F failed: a, b;
// U unreachable: c (T s)", with "; R not run: d" and "; S stopped: e" when there are any.
std::string summary_line(const std::vector<server_result>& results, double seconds);

// Returns the JSON document of the run: per server its name, outcome, exit status, duration
// and captured output; then the summary's counts.
std::string fanout_json(const std::vector<server_result>& results, double seconds);

// Returns true when every server's run ended well.
bool all_ok(const std::vector<server_result>& results);

}  // namespace velmora
