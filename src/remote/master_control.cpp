// The control protocol of an OpenSSH master, spoken on its socket: each message is a
// big-endian 32-bit length, then a 32-bit type and its fields. A client and the master first
// exchange hellos (type 1, the protocol version); then a terminate request (its type and a
// request id) is answered with "ok" (or "permission denied"), or the master just ends.
#include "master_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::remote {
namespace {

constexpr std::uint32_t kHello = 0x00000001;
constexpr std::uint32_t kVersion = 4;
constexpr std::uint32_t kTerminate = 0x10000005;
constexpr std::uint32_t kOk = 0x80000001;
constexpr std::uint32_t kRequestId = 1;
// A master's hello carries at most a few extensions; anything longer is not a master's.
constexpr std::uint32_t kLongestMessage = 64 * 1024;
// How long the master may take over each answer.
constexpr int kAnswerMilliseconds = 5000;

// Closes the descriptor when it goes out of scope.
struct owned_fd {
    int fd;
    ~owned_fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
}

std::uint32_t get_u32(const unsigned char* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) |
           (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

// Sends one message of the given 32-bit words.
bool send_message(int fd, std::initializer_list<std::uint32_t> words) {
    std::vector<unsigned char> bytes;
    put_u32(bytes, static_cast<std::uint32_t>(4 * words.size()));
    for (const std::uint32_t word : words) {
        put_u32(bytes, word);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // No SIGPIPE when the master has gone: the send just fails.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// What came back from the master: a whole message, the end of the connection before any
// byte of one, or neither in time (or a broken one).
enum class reply { message, closed, none };

// Reads exactly `size` bytes into `into`, waiting for each piece until `deadline`.
reply read_exactly(int fd, unsigned char* into, std::size_t size,
                   std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return reply::none;
        }
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 && done == 0 ? reply::closed : reply::none;
        }
        done += static_cast<std::size_t>(n);
    }
    return reply::message;
}

// Reads one message and keeps its first two words (the type and, when it has one, the next).
reply read_message(int fd, std::array<std::uint32_t, 2>& words) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
    unsigned char length_bytes[4];
    const reply head = read_exactly(fd, length_bytes, sizeof length_bytes, deadline);
    if (head != reply::message) {
        return head;
    }
    const std::uint32_t length = get_u32(length_bytes);
    if (length < 4 || length > kLongestMessage) {
        return reply::none;
    }
    std::vector<unsigned char> body(length);
    if (read_exactly(fd, body.data(), body.size(), deadline) != reply::message) {
        return reply::none;
    }
    words = {get_u32(body.data()), length >= 8 ? get_u32(body.data() + 4) : 0};
    return reply::message;
}

int connect_to(const std::string& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool ask_master_to_end(const std::string& socket) {
    const owned_fd connection{connect_to(socket)};
    if (connection.fd < 0) {
        return false;
    }
    std::array<std::uint32_t, 2> answer{};
    if (!send_message(connection.fd, {kHello, kVersion}) ||
        read_message(connection.fd, answer) != reply::message || answer[0] != kHello ||
        answer[1] != kVersion || !send_message(connection.fd, {kTerminate, kRequestId})) {
        return false;
    }
    // A master may end at once, before its answer.
    switch (read_message(connection.fd, answer)) {
        case reply::message:
            return answer[0] == kOk && answer[1] == kRequestId;
        case reply::closed:
            return true;
        case reply::none:
            return false;
    }
    return false;
}

}  // namespace velmora::remote
