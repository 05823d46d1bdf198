// The agent service answers for all the services of its server at once: one captured run of
// its report script, whose lines are parsed here. ssh reports its own failures with exit
// status 255 and one line on standard error; the remote side's failures come back as their own
// status. The texts matched here are OpenSSH's.
#include "agent.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "color.h"
#include "config.h"
#include "process.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"
#include "services.h"
#include "target.h"
#include "template_run.h"
#include "templates.h"
#include "utils.h"

namespace velmora {

namespace {

const std::string kAgentTemplate = "velmora-agent";
const std::string kAgentStatusCommand = "_allservicesstatus";
const std::string kNoAgentScript = "the local agent template lacks its report script";
// ssh's own exit status when it could not reach or log in to the server.
constexpr int kSshFailed = remote::kSshFailed;
constexpr int kCannotStart = 127;
// How long one probe may take, in seconds: the user configuration's servers.probe.timeout.
const integer_key kProbeTimeout = {"servers.probe.timeout", 1, 999999, 20};

// How one health is shown in each form.
struct health_look {
    HealthStatus status;
    std::string_view markup;
    std::string_view word;
    std::string_view color;  // the SGR parameters of the mark
    std::string_view glyph;
};

constexpr std::array<health_look, 5> kHealthLooks = {{
    {HealthStatus::healthy, ":tick:", "healthy", "32", "\u2713"},
    {HealthStatus::unhealthy, ":cross:", "unhealthy", "31", "\u2717"},
    {HealthStatus::not_installed, ":warning:", "unknown", "33", "!"},
    {HealthStatus::error, ":error:", "unknown", "33", "!"},
    {HealthStatus::unknown, ":greytick:", "unknown", "37", "\u2713"},
}};

const health_look& look_of(HealthStatus status) {
    const auto it =
        std::find_if(kHealthLooks.begin(), kHealthLooks.end(),
                     [status](const health_look& look) { return look.status == status; });
    return it != kHealthLooks.end() ? *it : look_of(HealthStatus::error);
}

HealthStatus health_from_text(const std::string& value) {
    if (value == "healthy") {
        return HealthStatus::healthy;
    }
    if (value == "unhealthy") {
        return HealthStatus::unhealthy;
    }
    if (value == "unknown") {
        return HealthStatus::unknown;
    }
    return HealthStatus::error;
}

// Applies one NAME_FIELD=VALUE line of the agent's output to `result`; other lines are skipped.
void parse_status_line(const std::string& line, services_status& result) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
        return;
    }
    const std::string key = dequote(trim(line.substr(0, eq)));
    const std::string value = dequote(trim(line.substr(eq + 1)));
    const auto underscore = key.rfind('_');
    const std::string name = underscore == std::string::npos ? key : key.substr(0, underscore);
    const std::string field = underscore == std::string::npos ? key : key.substr(underscore + 1);
    if (field == "HEALTH") {
        result[name].health = health_from_text(value);
    } else if (field == "PORTS") {
        for (const auto& item : string2multi(value)) {
            if (item != "unknown") {
                result[name].ports.push_back(str2int(item));
            }
        }
    }
}

// ssh's messages, in the order they are tried: a host key line can come before a refusal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSshReasons = {{
    {"Connection refused", "connection refused"},
    {"timed out", "timed out"},
    {"Timeout, server", "timed out"},
    {"Host key verification failed", "host key not trusted"},
    {"REMOTE HOST IDENTIFICATION HAS CHANGED", "host key not trusted"},
    {"Permission denied", "login refused"},
    {"Too many authentication failures", "login refused"},
    {"Could not resolve hostname", "host not found"},
    {"No route to host", "host unreachable"},
    {"Network is unreachable", "host unreachable"},
    {"Connection reset", "connection reset"},
    {"Connection closed", "connection closed"},
}};

// Returns the last line of `text` that holds more than blanks, trimmed.
std::string last_line(const std::string& text) {
    std::string last;
    for (const std::string& line : split(text, "\n")) {
        const std::string trimmed = trim(line);
        if (!trimmed.empty()) {
            last = trimmed;
        }
    }
    return last;
}

std::string ssh_reason(const std::string& output) {
    for (const auto& [message, reason] : kSshReasons) {
        if (output.find(message) != std::string::npos) {
            return std::string(reason);
        }
    }
    const std::string line = last_line(output);
    return line.empty() ? "ssh failed" : "ssh failed: " + visible_controls(line);
}

// The agent's directory is missing when the remote shell could not enter it, or bash could
// not open the script.
bool agent_missing(const std::string& output) {
    const bool cd_failed = output.find("cd: ") != std::string::npos &&
                           (output.find("No such file or directory") != std::string::npos ||
                            output.find("can't cd") != std::string::npos);
    return cd_failed ||
           output.find("_allservicesstatus.sh: No such file or directory") != std::string::npos;
}

// A failed probe whose cause was printed where it was found.
agent_report announced_failure(const std::string& reason) {
    return {probe_outcome::announced, reason, {}};
}

// True when the local agent template has its report script; prints why not otherwise.
bool agent_template_ready() {
    if (template_command_exists(kAgentTemplate, kAgentStatusCommand)) {
        return true;
    }
    error(kAgentTemplate, " does not contain the ", kAgentStatusCommand, " script");
    return false;
}

// Returns the report of a run of the agent that ended with `status` and wrote `output`.
agent_report report_of_run(int status, const std::string& output) {
    if (status == 0) {
        return {probe_outcome::answered, "", parse_services_status(output)};
    }
    // An answer that big is ignored: no server may make this program grow without bound.
    if (output.size() >= kCaptureLimit) {
        return {
            probe_outcome::failed,
            "agent answered more than " + std::to_string(kCaptureLimit / (1024 * 1024)) + " MiB",
            {}};
    }
    const probe_outcome outcome =
        status == kSshFailed ? probe_outcome::unreachable : probe_outcome::failed;
    return {outcome, probe_failure_reason(status, output), {}};
}

}  // namespace

std::string health_text(HealthStatus status, health_form form) {
    const health_look& look = look_of(status);
    switch (form) {
        case health_form::markup:
            return std::string(look.markup);
        case health_form::word:
            return std::string(look.word);
        case health_form::mark:
            break;
    }
    return sgr(look.color) + std::string(look.glyph) + sgr("0");
}

services_status parse_services_status(const std::string& output) {
    services_status result;
    for (const auto& line : split(output, "\n")) {
        parse_status_line(line, result);
    }
    return result;
}

agent_report probe_agent(const server_env_manager& env) {
    if (!agent_template_ready()) {
        return announced_failure(kNoAgentScript);
    }
    if (!env.is_valid()) {
        error("Invalid server environment");
        return announced_failure("invalid server environment");
    }
    if (std::string problem = env.remote_base_problem(); !problem.empty()) {
        return {probe_outcome::failed, std::move(problem), {}};
    }
    std::string output;
    bool timed_out = false;
    const int status = run_remote_template_command_and_capture_status(
        env, service_for_run(env.server_name(), kAgentTemplate), kAgentStatusCommand, {}, output,
        probe_time_limit().value_or(kProbeTimeout.unset), &timed_out);
    // What the agent still runs on the server after its answer was given up would only go on.
    if (timed_out || output.size() >= kCaptureLimit) {
        remote::hang_up(env.target());
    }
    if (timed_out) {
        return {probe_outcome::failed, "agent timed out", {}};
    }
    return report_of_run(status, output);
}

std::optional<int> probe_time_limit() {
    static const std::optional<int> seconds = [] {
        std::string problem;
        const std::optional<int> value = parse_integer_setting(
            kProbeTimeout, gConfig().get_setting(kProbeTimeout.name), problem);
        if (!value) {
            error(problem);
        }
        return value;
    }();
    return seconds;
}

std::string probe_failure_reason(int status, const std::string& output) {
    if (status == kSshFailed) {
        return ssh_reason(output);
    }
    if (status == kCannotStart && output.empty()) {
        return "ssh could not be started";
    }
    if (agent_missing(output)) {
        return "agent not installed";
    }
    return "agent failed (exit status " + std::to_string(status) + ")";
}

}  // namespace velmora
