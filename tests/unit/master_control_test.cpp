// Asking a control master to end on its socket: what counts as its agreement. Peers here
// answer as the protocol lets a master answer (or as something else listening there might);
// a real master is ended this way in every e2e suite, and tests/e2e/fanout.bats shows that no
// program is started for it.
#include "master_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace velmora::remote {
namespace {

std::string message(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    put(static_cast<std::uint32_t>(4 * words.size()));
    for (const std::uint32_t word : words) {
        put(word);
    }
    return bytes;
}

// How the peer at the socket answers: what it writes after the client's hello, and after the
// client's next message; `close_after_hello` ends the connection instead of reading on.
struct peer_script {
    const char* name;
    std::string hello;
    std::string after_request;
    bool close_after_hello;
    bool agreed;
};

// Reads what the client sends, up to `size` bytes (or its end).
void take(int fd, std::size_t size) {
    std::vector<char> buffer(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer.data() + done, size - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void send_all(int fd, const std::string& bytes) {
    if (!bytes.empty()) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
}

class MasterControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora-master-control-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        socket_ = (dir_ / "s").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Listens at the socket and answers one client as `script` says.
    std::thread serve(const peer_script& script) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        return std::thread([this, script] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            take(fd, 12);
            send_all(fd, script.hello);
            if (!script.close_after_hello) {
                take(fd, 12);
                send_all(fd, script.after_request);
            }
            ::close(fd);
            ::close(listener_);
        });
    }

    fs::path dir_;
    std::string socket_;
    int listener_ = -1;
};

TEST_F(MasterControlTest, NoMasterAtThePathIsNoAgreement) {
    EXPECT_FALSE(ask_master_to_end(socket_));
    EXPECT_FALSE(ask_master_to_end(socket_ + std::string(200, 'x')));
}

TEST_F(MasterControlTest, OnlyAMasterThatAgreesOrEndsHasEnded) {
    const std::string hello = message({0x00000001, 4});
    const std::vector<peer_script> scripts = {
        {"agrees", hello, message({0x80000001, 1}), false, true},
        {"ends before its answer", hello, "", false, true},
        {"refuses", hello, message({0x80000002, 1, 0}), false, false},
        {"answers another request", hello, message({0x80000001, 7}), false, false},
        {"answers half a message", hello, message({0x80000001, 1}).substr(0, 6), false, false},
        {"speaks another version", message({0x00000001, 3}), "", false, false},
        {"says no hello", message({0x80000001, 1}), "", false, false},
        {"hangs up at once", "", "", true, false},
        {"claims a message too long", std::string("\x7f\0\0\0", 4), "", true, false},
    };
    for (const peer_script& script : scripts) {
        std::thread peer = serve(script);
        EXPECT_EQ(ask_master_to_end(socket_), script.agreed) << script.name;
        peer.join();
        fs::remove(socket_);
    }
}

}  // namespace
}  // namespace velmora::remote
