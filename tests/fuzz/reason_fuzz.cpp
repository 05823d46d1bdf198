// ssh's standard error to a reason: whatever ssh or a hostile agent writes, the reason is one
// known text or "ssh failed: " and the last line it wrote, on one line, with no control
// character left to reach the terminal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent.h"
#include "fuzz_support.h"
#include "text.h"

using velmora_fuzz::expect_equal;

namespace {

// The reasons that name a cause; everything else is "ssh failed", maybe with a line.
constexpr std::array<std::string_view, 13> kKnownReasons = {
    "connection refused",   "timed out",
    "host key not trusted", "login refused",
    "host not found",       "host unreachable",
    "connection reset",     "connection closed",
    "agent not installed",  "ssh could not be started",
    "ssh failed",           "agent failed (exit status ",
    "ssh failed: ",
};

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The last line of `text` that holds more than blanks, without its blanks at either end,
// found from the end (the code under test walks from the start).
std::string last_written_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t first = start == std::string::npos ? 0 : start + 1;
        std::size_t a = first;
        std::size_t b = end;
        while (a < b && is_blank(static_cast<unsigned char>(text[a]))) {
            ++a;
        }
        while (b > a && is_blank(static_cast<unsigned char>(text[b - 1]))) {
            --b;
        }
        if (a < b) {
            return text.substr(a, b - a);
        }
        if (start == std::string::npos) {
            break;
        }
        end = start;
    }
    return "";
}

bool names_a_cause(const std::string& output) {
    static constexpr std::array<std::string_view, 12> kMessages = {
        "Connection refused",
        "timed out",
        "Timeout, server",
        "Host key verification failed",
        "REMOTE HOST IDENTIFICATION HAS CHANGED",
        "Permission denied",
        "Too many authentication failures",
        "Could not resolve hostname",
        "No route to host",
        "Network is unreachable",
        "Connection reset",
        "Connection closed",
    };
    for (std::string_view message : kMessages) {
        if (output.find(message) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void expect_one_clean_line(const std::string& reason, const std::string& output) {
    for (std::size_t i = 0; i < reason.size(); ++i) {
        const auto c = static_cast<unsigned char>(reason[i]);
        const bool c1 = c == 0xC2 && i + 1 < reason.size() &&
                        static_cast<unsigned char>(reason[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(reason[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            velmora_fuzz::mismatch("a reason without control characters", output, reason);
        }
    }
    bool known = false;
    for (std::string_view start : kKnownReasons) {
        known = known || reason.rfind(start, 0) == 0;
    }
    if (!known || reason.empty()) {
        velmora_fuzz::mismatch("a known reason", output, reason);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora_fuzz::silence_streams();
    return 0;
}

// The first byte picks the exit status (mostly ssh's own 255), the rest is what was written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int status = data[0] < 0x80 ? 255 : data[0] - 0x7F;
    const std::string output(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string reason = velmora::probe_failure_reason(status, output);
    expect_one_clean_line(reason, output);
    if (status == 255 && !names_a_cause(output)) {
        const std::string line = last_written_line(output);
        expect_equal("ssh's last line",
                     line.empty() ? "ssh failed" : "ssh failed: " + velmora::visible_controls(line),
                     reason);
    }
    if (status != 255 && status != 127 && reason.rfind("agent failed", 0) == 0) {
        expect_equal("the remote status",
                     "agent failed (exit status " + std::to_string(status) + ")", reason);
    }
    return 0;
}
