// ssh reports its own failures with exit status 255 and one line on standard error; the
// remote side's failures come back as their own status. The texts matched here are OpenSSH's.
#include "reasons.h"

#include <array>
#include <string_view>
#include <utility>

#include "target.h"
#include "utils.h"

namespace velmora {

namespace {

constexpr int kSshFailed = remote::kSshFailed;
constexpr int kCannotStart = 127;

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
    return line.empty() ? "ssh failed" : "ssh failed: " + line;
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

}  // namespace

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
