// A program's standard input fed by a thread of its own: the text, the relayed input, its end.
#include "input_feed.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Sends what it can of `pending` from `sent` on; false when the program closed its input.
// A socket rather than a pipe: a program that is gone makes the send fail instead of
// raising SIGPIPE in this one.
bool send_some(int socket, const std::string& pending, std::size_t& sent) {
    const ssize_t n =
        ::send(socket, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        sent += static_cast<std::size_t>(n);
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Reads what standard input has into `pending`; false once it has ended (or is no input).
bool read_some(std::string& pending) {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        pending.assign(buffer, static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Reads `source` to its end into `text`; false when it gave nothing, failed, or `wake`
// became readable first (the program has ended).
bool read_source(int source, std::string& text, int wake) {
    for (;;) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {source, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents != 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return !text.empty();
        } else if (errno != EINTR) {
            return false;
        }
    }
}

// Feeds `socket` until everything is sent and the relayed input has ended, the program has
// closed its input, or `wake` becomes readable (the program has ended); a terminal on
// standard input is then never read again.
void feed(int socket, std::string pending, bool relay, int wake) {
    std::size_t sent = 0;
    for (;;) {
        if (sent == pending.size()) {
            pending.clear();
            sent = 0;
            if (!relay) {
                return;
            }
        }
        const bool sending = !pending.empty();
        pollfd fds[3] = {{wake, POLLIN, 0},
                         {socket, static_cast<short>(sending ? POLLOUT : 0), 0},
                         {sending ? -1 : STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0 || (fds[1].revents & (POLLERR | POLLHUP)) != 0) {
            return;
        }
        if ((fds[1].revents & POLLOUT) != 0 && !send_some(socket, pending, sent)) {
            return;
        }
        if (fds[2].revents != 0) {
            relay = read_some(pending);
        }
    }
}

}  // namespace

bool input_feed::open() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    our_end_ = ends[0];
    program_end_ = ends[1];
    return true;
}

void input_feed::start(std::string text, bool relay, int source) {
    close_fd(program_end_);
    std::size_t sent = 0;
    // A text that fits the socket's buffer needs no feeder (nor its descriptors): the probes
    // of the overview run hundreds at once.
    if (source < 0 && !relay && (!send_some(our_end_, text, sent) || sent == text.size())) {
        close_fd(our_end_);
        return;
    }
    text.erase(0, sent);
    // Without a way to wake the feeder the input ends here, rather than risk a wait.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        close_fd(our_end_);
        return;
    }
    // The feeder closes our end when done, so the program sees the end of its input then.
    feeder_ = std::thread(
        [socket = our_end_, text = std::move(text), relay, source, wake = wake_[0]]() mutable {
            std::string first;
            if (source < 0 || read_source(source, first, wake)) {
                feed(socket, first + text, relay, wake);
            }
            ::close(socket);
        });
    our_end_ = -1;
}

void input_feed::stop() {
    if (feeder_.joinable()) {
        const char byte = 0;
        while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        feeder_.join();
    }
    close_fd(our_end_);
    close_fd(program_end_);
    close_fd(wake_[0]);
    close_fd(wake_[1]);
}

input_feed::~input_feed() {
    stop();
}

}  // namespace velmora
