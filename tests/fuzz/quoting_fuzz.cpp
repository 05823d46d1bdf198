// Quoting: Base64 gives back every byte, the safe-command lines carry their text intact, and
// shell_quote and shell_word, read by a real bash, give back the value itself and run nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.h"
#include "fuzz_support.h"
#include "remote_line.h"
#include "server_env_manager.h"
#include "text.h"

extern char** environ;

using velmora_fuzz::expect_equal;

namespace {

int g_to_shell = -1;
int g_from_shell = -1;

void send_to_shell(const std::string& line);

// The decoder the shell line's "base64 -d" stands for; "" with `ok` false on a bad text.
std::string base64_decode(const std::string& text, bool& ok) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    ok = text.size() % 4 == 0;
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t i = 0; ok && i < text.size(); ++i) {
        if (text[i] == '=') {
            ok = i + 2 >= text.size() && text.find_first_not_of('=', i) == std::string::npos;
            break;
        }
        const std::size_t value = alphabet.find(text[i]);
        ok = value != std::string::npos;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Returns the text that `line`, made of `head`, Base64 and `tail`, carries.
std::string carried_text(const std::string& line, const std::string& head,
                         const std::string& tail) {
    if (line.rfind(head, 0) != 0 || line.size() < head.size() + tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        velmora_fuzz::mismatch("shape of the safe-command line", head + "B64" + tail, line);
    }
    bool ok = false;
    std::string text =
        base64_decode(line.substr(head.size(), line.size() - head.size() - tail.size()), ok);
    if (!ok) {
        velmora_fuzz::mismatch("Base64 of the safe-command line", "valid Base64", line);
    }
    return text;
}

// The printed form, for any POSIX shell, and the program's own, which keeps standard input.
std::string printed_text(const std::string& line) {
    return carried_text(line, "echo ", " | base64 -d | bash");
}
std::string script_text(const std::string& line) {
    return carried_text(line, "bash <(echo ", " | base64 -d)");
}

void check_base64_and_safe_lines(const std::string& input) {
    bool ok = false;
    expect_equal("Base64 round trip", input, base64_decode(velmora::base64_encode(input), ok));
    if (!ok) {
        velmora_fuzz::mismatch("Base64 alphabet", "valid Base64", velmora::base64_encode(input));
    }
    const std::string text = velmora::dequote(velmora::trim(input));
    expect_equal("makesafecmd text", text, printed_text(velmora::makesafecmd(input)));
    expect_equal("line on standard input", input,
                 carried_text(velmora::carried_line(input), "", "\n"));
    // An empty run directory stands for none.
    const std::string cd = input.empty() ? "" : "cd " + velmora::shell_quote(input) + " && ";
    const std::string line = velmora::sCommand(input, "true", {}).construct_safecmd();
    if (line.rfind(cd, 0) != 0) {
        velmora_fuzz::mismatch("run directory of the safe-command line", cd, line);
    }
    expect_equal("command of the safe-command line", "true", script_text(line.substr(cd.size())));
}

// Starts one bash that reads commands from a pipe, with no programs to run and restricted,
// so a quoting fault can at worst print: every answer is checked.
void start_shell() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {"bash", "--norc", "--noprofile", "-s", nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/bash", &actions, nullptr, const_cast<char* const*>(argv),
                    environ) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    g_to_shell = in[1];
    g_from_shell = out[0];
    const std::string setup =
        "enable -n kill suspend ulimit umask fc history trap; PATH=/nonexistent; set -r; "
        "enable -n enable\n";
    send_to_shell(setup);
}

// Returns the next NUL-terminated answer of the shell; aborts when the shell has ended.
// libFuzzer's timer interrupts reads and writes now and then (EINTR): they are retried.
std::string read_answer() {
    static std::string pending;
    while (pending.find('\0') == std::string::npos) {
        char buffer[4096];
        const ssize_t n = read(g_from_shell, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            velmora_fuzz::mismatch("the shell's answer", "an answer", "the shell ended");
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending.find('\0');
    std::string answer = pending.substr(0, end);
    pending.erase(0, end + 1);
    return answer;
}

void send_to_shell(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(g_to_shell, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            velmora_fuzz::mismatch("writing to the shell", "written", "failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

void check_in_shell(const std::string& input) {
    // A shell word cannot hold a NUL byte.
    if (input.find('\0') != std::string::npos) {
        return;
    }
    // An empty value is no word as shell_word gives it back: it stands for nothing.
    const std::string word = input.empty() ? "''" : velmora::shell_word(input);
    const std::string line = "printf '%s\\0' " + velmora::shell_quote(input) + " " + word + "\n";
    send_to_shell(line);
    expect_equal("shell_quote read by bash", input, read_answer());
    expect_equal("shell_word read by bash", input, read_answer());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora_fuzz::silence_streams();
    signal(SIGPIPE, SIG_IGN);
    start_shell();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_base64_and_safe_lines(input);
    check_in_shell(input);
    return 0;
}
