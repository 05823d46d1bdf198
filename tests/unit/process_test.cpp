// The process runner: exit statuses, captured output and its limit, close-on-exec pipes,
// concurrent runs, and the order of what parent and child print.
#include "process.h"

#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Runs the shell line `line` with the program's streams.
int run_line(const std::string& line) {
    return run_program({"sh", "-c", line});
}

// Runs the shell line `line` with its output appended to `out`, at most `limit` bytes.
int capture_line(const std::string& line, std::string& out, std::size_t limit = kCaptureLimit) {
    child_streams streams;
    streams.capture = &out;
    streams.capture_limit = limit;
    return run_program({"sh", "-c", line}, streams);
}

TEST(ProcessTest, StatusIsTheExitCodeOr128PlusTheSignal) {
    struct Case {
        const char* line;
        int status;
    };
    const Case cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"no-such-command-anywhere 2>/dev/null", 127},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_line(c.line), c.status) << c.line;
        std::string out;
        EXPECT_EQ(capture_line(c.line, out), c.status) << c.line;
    }
}

// Two writers blocked on full pipes, released in the other order than they began: whatever
// the program does with SIGXFSZ for its own writes, a program it starts afterwards gets the
// signal at its default action, as the program itself was given it.
TEST(ProcessTest, AChildStartsWithTheFileSizeSignalAtItsDefaultAfterWritersOverlapped) {
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(second), 0);
    const std::string full(static_cast<std::size_t>(::fcntl(first[1], F_GETPIPE_SZ)), 'x');
    ASSERT_EQ(::write(first[1], full.data(), full.size()), static_cast<ssize_t>(full.size()));
    ASSERT_EQ(::write(second[1], full.data(), full.size()), static_cast<ssize_t>(full.size()));
    std::thread early([&] { write_all(first[1], "more"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread late([&] { write_all(second[1], "more"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string drained(full.size() + 4, '\0');
    for (int fd : {first[0], second[0]}) {
        std::size_t got = 0;
        while (got < drained.size()) {
            const ssize_t n = ::read(fd, drained.data() + got, drained.size() - got);
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        (fd == first[0] ? early : late).join();
    }
    for (int fd : {first[0], first[1], second[0], second[1]}) {
        ::close(fd);
    }
    std::string out;
    ASSERT_EQ(capture_line("grep '^SigIgn:' /proc/self/status", out), 0);
    const unsigned long long ignored = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0U) << out;
}

TEST(ProcessTest, CaptureAppendsStdoutAndStderrInOrder) {
    std::string out = "old\n";
    EXPECT_EQ(capture_line("echo one; echo two >&2; printf three", out), 0);
    EXPECT_EQ(out, "old\none\ntwo\nthree");
}

TEST(ProcessTest, CaptureGivesTheChildAnEmptyStandardInput) {
    std::string out;
    EXPECT_EQ(capture_line("cat; echo end", out), 0);
    EXPECT_EQ(out, "end\n");
}

TEST(ProcessTest, CaptureKeepsBinaryBytesAndLargeOutput) {
    std::string out;
    EXPECT_EQ(capture_line("printf 'a\\000b'; head -c 300000 /dev/zero", out), 0);
    ASSERT_EQ(out.size(), 3u + 300000u);
    EXPECT_EQ(out.substr(0, 3), std::string("a\0b", 3));
}

TEST(ProcessTest, CaptureStopsReadingPastItsLimitAndFails) {
    struct Case {
        const char* line;
        std::size_t limit;
        int status;
        std::size_t kept;
    };
    const Case cases[] = {
        {"printf 123", 3, 0, 3},
        {"printf 1234", 3, 1, 3},
        {"printf 1234; exit 5", 3, 1, 3},
        {"head -c 5000000 /dev/zero", kCaptureLimit, 1, kCaptureLimit},
        // A child that would never stop writing ends at its next write after the limit.
        {"yes", 100000, 1, 100000},
        // One that stays after writing too much is ended rather than waited for.
        {"printf 1234; exec sleep 600", 3, 1, 3},
    };
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(capture_line(c.line, out, c.limit), c.status) << c.line;
        EXPECT_EQ(out.size(), 3 + c.kept) << c.line;
    }
}

TEST(ProcessTest, ACaptureWithATimeLimitEndsTheProgramThatOutlastsIt) {
    struct Case {
        const char* line;
        int status;
        bool timed_out;
        const char* kept;
    };
    const Case cases[] = {
        {"echo quick; exit 4", 4, false, "quick\n"},
        // Silent, or writing now and then: either way it is ended at the limit.
        {"echo started; exec sleep 600", 1, true, "started\n"},
        {"while :; do echo tick; sleep 0.3; done", 1, true, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        bool timed_out = false;
        child_streams streams;
        streams.capture = &out;
        streams.time_limit = 1;
        streams.timed_out = &timed_out;
        EXPECT_EQ(run_program({"sh", "-c", c.line}, streams), c.status) << c.line;
        EXPECT_EQ(timed_out, c.timed_out) << c.line;
        if (c.kept != nullptr) {
            EXPECT_EQ(out, c.kept) << c.line;
        } else {
            EXPECT_NE(out.find("tick\n"), std::string::npos) << c.line;
        }
    }
}

TEST(ProcessTest, ProgramsRunAtOnceGiveTheirStatusesInOrder) {
    char dir[] = "/tmp/velmora-at-once.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string meet = std::string(dir) + "/";
    // Each waits (at most five seconds) for the other's mark: only side by side do both see it.
    const auto waits_for = [&](const char* mine, const char* other, int status) {
        return std::vector<std::string>{
            "sh", "-c",
            "touch " + meet + mine + "; i=0; while [ ! -e " + meet + other +
                " ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; [ -e " + meet + other +
                " ] && exit " + std::to_string(status)};
    };
    child_streams quiet;
    quiet.null_stdout = quiet.null_stderr = true;
    const std::vector<int> statuses = run_programs_at_once(
        {waits_for("a", "b", 3), waits_for("b", "a", 5), {"no-such-command-anywhere"}}, quiet);
    EXPECT_EQ(statuses, (std::vector<int>{3, 5, 127}));
    std::remove((meet + "a").c_str());
    std::remove((meet + "b").c_str());
    rmdir(dir);
}

TEST(ProcessTest, WhatTheProgramPrintedComesBeforeTheChildsOutput) {
    char path[] = "/tmp/velmora-process.XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    // As when the program's output goes to a file or a pipe, whatever the test runner chose.
    static char buffer[BUFSIZ];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::cout << "parent ";
    std::printf("stdio ");
    const int status = run_line("echo child");
    std::cout << "after" << std::flush;
    dup2(saved, STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    close(saved);
    close(file);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    unlink(path);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.str(), "parent stdio child\nafter");
}

// Lists the file descriptors that a captured child shell holds open.
std::string child_descriptors() {
    std::string out;
    capture_line("ls /proc/$$/fd", out);
    return out;
}

TEST(ProcessTest, AChildNeverInheritsAnotherRunsPipe) {
    const std::string alone = child_descriptors();
    std::string slow_out;
    std::thread slow([&] { capture_line("sleep 1; echo slow", slow_out); });
    // While the slow run reads its pipe, a second run must not see that pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string during = child_descriptors();
    slow.join();
    EXPECT_EQ(during, alone);
    EXPECT_EQ(slow_out, "slow\n");
}

TEST(ProcessTest, ConcurrentCapturesEachGetTheirOwnOutput) {
    constexpr int kRuns = 16;
    std::vector<std::string> outs(kRuns);
    std::vector<int> statuses(kRuns, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            const std::string line = "for n in 1 2 3; do echo " + std::to_string(i) +
                                     "; sleep 0.01; done; exit " + std::to_string(i % 4);
            statuses[i] = capture_line(line, outs[i]);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        const std::string n = std::to_string(i) + "\n";
        EXPECT_EQ(outs[i], n + n + n) << i;
        EXPECT_EQ(statuses[i], i % 4) << i;
    }
}

// The argument vector reaches the program as it is: no shell splits, expands or globs it.
TEST(ProcessTest, RunProgramPassesEachArgumentAsItIsAndMapsTheStatus) {
    std::string out;
    child_streams capture;
    capture.capture = &out;
    const std::vector<std::string> hostile = {"a b", "$(id)", "*", "'\"", ""};
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    EXPECT_EQ(run_program(argv, capture), 0);
    EXPECT_EQ(out, "[a b]\n[$(id)]\n[*]\n['\"]\n[]\n");
    EXPECT_EQ(run_program({"sh", "-c", "exit 4"}), 4);
    EXPECT_EQ(run_program({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(run_program({"no-such-program-anywhere"}), 127);
    EXPECT_EQ(run_program({}), 127);
}

TEST(ProcessTest, RunProgramCanSendEachStreamToDevNull) {
    const std::vector<std::string> argv = {"sh", "-c", "printf x; printf y >&2; cat; exit 3"};
    child_streams quiet;
    quiet.null_stdin = quiet.null_stdout = quiet.null_stderr = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_program(argv, quiet), 3);
    child_streams only_stderr;
    only_stderr.null_stdin = only_stderr.null_stderr = true;
    EXPECT_EQ(run_program(argv, only_stderr), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x");
}

// Streamed output: each stream's pieces reach the sink as they come, tagged by stream, with
// standard input empty; the end is reported once with the status.
TEST(ProcessTest, StreamedOutputKeepsEachStreamApartAndReportsTheEnd) {
    std::string pieces[3];
    std::vector<int> ends;
    child_streams streams;
    streams.on_output = [&](int stream, std::string_view piece) { pieces[stream].append(piece); };
    streams.on_end = [&](int status) { ends.push_back(status); };
    const std::string line =
        "echo out1; echo err1 >&2; cat; head -c 100000 /dev/zero | tr '\\0' a; printf tail >&2; "
        "exit 6";
    EXPECT_EQ(run_program({"sh", "-c", line}, streams), 6);
    EXPECT_EQ(pieces[0], "");
    EXPECT_EQ(pieces[1], "out1\n" + std::string(100000, 'a'));
    EXPECT_EQ(pieces[2], "err1\ntail");
    EXPECT_EQ(ends, std::vector<int>{6});
    ends.clear();
    EXPECT_EQ(run_program({"no-such-program-anywhere"}, streams), 127);
    EXPECT_EQ(ends, std::vector<int>{127});
}

TEST(ProcessTest, TheProgramGetsTheEnvironmentItIsGiven) {
    std::string name = "VELMORA_TEST_MARK=given";
    char* env[] = {name.data(), nullptr};
    std::string out;
    child_streams streams;
    streams.capture = &out;
    streams.environment = env;
    EXPECT_EQ(run_program({"/usr/bin/env"}, streams), 0);
    EXPECT_EQ(out, "VELMORA_TEST_MARK=given\n");
}

// This process's standard input is a pipe while it lives, written through `feed`.
class stdin_pipe {
  public:
    stdin_pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        saved_ = dup(STDIN_FILENO);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        write_end_ = fds[1];
    }
    ~stdin_pipe() {
        close_writer();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    void feed(const std::string& text) {
        EXPECT_EQ(write(write_end_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_writer() {
        if (write_end_ >= 0) {
            close(write_end_);
            write_end_ = -1;
        }
    }

  private:
    int saved_ = -1;
    int write_end_ = -1;
};

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProcessTest, InputComesFirstThenItsEndEvenWhenTheChildWritesAsMuchBack) {
    std::string big(1 << 20, 'x');
    big += "\n";
    std::string out;
    child_streams streams;
    streams.capture = &out;
    streams.input = big;
    streams.relay_input = true;  // never with a capture: the input ends after the text
    stdin_pipe ours;
    ours.feed("not for the child\n");
    EXPECT_EQ(run_program({"cat"}, streams), 0);
    EXPECT_EQ(out, big);
}

TEST(ProcessTest, RelayedInputFollowsTheTextAndItsEndEndsTheChildsInput) {
    const std::string file = testing::TempDir() + "/velmora-relay-" + std::to_string(getpid());
    child_streams streams;
    streams.input = "first\n";
    streams.relay_input = true;
    stdin_pipe ours;
    ours.feed("typed one\ntyped two");
    ours.close_writer();
    EXPECT_EQ(run_program({"sh", "-c", "cat > \"$0\"", file}, streams), 0);
    EXPECT_EQ(file_text(file), "first\ntyped one\ntyped two");
    std::remove(file.c_str());
}

// An input that never ends (a terminal nobody types at) does not keep the run waiting, and
// once the child has ended nothing more of it is read.
TEST(ProcessTest, TheRelayEndsWithTheChildAndReadsNothingAfterIt) {
    const std::string file = testing::TempDir() + "/velmora-relay-" + std::to_string(getpid());
    child_streams streams;
    streams.input = "only\n";
    streams.relay_input = true;
    stdin_pipe ours;
    EXPECT_EQ(
        run_program({"sh", "-c", "read -r x; printf %s \"$x\" > \"$0\"; exit 5", file}, streams),
        5);
    EXPECT_EQ(file_text(file), "only");
    ours.feed("later\n");
    char buffer[16] = {};
    EXPECT_EQ(read(STDIN_FILENO, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer), "later\n");
    std::remove(file.c_str());
}

// A program started before its input text is ready gets the text once the caller writes it,
// then what is relayed; a source that ends empty gives it the end of input and nothing else,
// and a program that ends before the text never keeps the run waiting for it.
TEST(ProcessTest, InputFromADescriptorComesWhenWrittenOrGivesOnlyItsEnd) {
    struct Case {
        const char* text;  // written to the source once the program runs; null: never
        const char* program;
        int status;
        const char* got;
    };
    const Case cases[] = {
        {"late line\n", "cat > \"$0\"", 0, "late line\ntyped"},
        {"", "cat > \"$0\"", 0, ""},
        {nullptr, "printf gone > \"$0\"; exit 3", 3, "gone"},
    };
    for (const Case& c : cases) {
        const std::string file = testing::TempDir() + "/velmora-source-" + std::to_string(getpid());
        std::remove(file.c_str());
        int source[2];
        ASSERT_EQ(pipe2(source, O_CLOEXEC), 0);
        child_streams streams;
        streams.input_from = source[0];
        streams.relay_input = true;
        stdin_pipe ours;
        ours.feed("typed");
        ours.close_writer();
        int status = -1;
        std::thread run([&] {
            status = run_program(
                {"sh", "-c", std::string("touch \"$0.started\"; ") + c.program, file}, streams);
        });
        while (!std::filesystem::exists(file + ".started")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (c.text == nullptr) {
            run.join();
        } else {
            EXPECT_EQ(write(source[1], c.text, strlen(c.text)),
                      static_cast<ssize_t>(strlen(c.text)));
        }
        close(source[1]);
        if (run.joinable()) {
            run.join();
        }
        close(source[0]);
        EXPECT_EQ(status, c.status) << c.program;
        EXPECT_EQ(file_text(file), c.got) << c.program;
        std::remove(file.c_str());
        std::remove((file + ".started").c_str());
    }
}

}  // namespace
}  // namespace velmora
