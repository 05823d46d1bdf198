/*
 * Checks an object that takes over std::cout and std::cerr while it lives, and passes the held
 * text on only when told to. The tests first put string buffers under both streams, so what gets
 * through can be read back at each step.
 */
#include "held_output.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using velmora::held_output;

namespace {

// Sends std::cout and std::cerr to one record while it lives, each piece tagged by stream.
class tagged_streams {
  public:
    tagged_streams()
        : out_(std::cout.rdbuf(out_sink_.rdbuf())), err_(std::cerr.rdbuf(err_sink_.rdbuf())) {}
    ~tagged_streams() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    std::string out() const { return out_sink_.str(); }
    std::string err() const { return err_sink_.str(); }

  private:
    // The sinks are declared before the saved buffers because members are initialised in this
    // order and the constructor already uses the sinks to fill out_ and err_.
    std::ostringstream out_sink_;
    std::ostringstream err_sink_;
    std::streambuf* out_;
    std::streambuf* err_;
};

TEST(HeldOutput, HoldsBothStreamsUntilWrittenThenWritesEachToItsOwn) {
    // Declared before the held output, so destroyed after it: each puts back the buffers it found.
    const tagged_streams streams;
    held_output held;
    std::cout << "Warning: one\n";
    std::cerr << "Error: " << 2 << '\n';
    std::cout << "three" << std::flush;
    held.stop();
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(streams.err(), "");
    std::cout << "after stop\n";
    EXPECT_EQ(streams.out(), "after stop\n");
    held.write();
    EXPECT_EQ(streams.out(), "after stop\nWarning: one\nthree");
    EXPECT_EQ(streams.err(), "Error: 2\n");
    held.write();
    EXPECT_EQ(streams.out(), "after stop\nWarning: one\nthree");
}

TEST(HeldOutput, KeepsTheOrderAcrossStreams) {
    // One buffer under both streams is what makes their relative order visible.
    std::ostringstream both;
    std::streambuf* out = std::cout.rdbuf(both.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(both.rdbuf());
    {
        held_output held;
        std::cout << "a";
        std::cerr << "b";
        std::cout << "c";
        std::cerr << "d";
        EXPECT_EQ(both.str(), "");
        held.write();
    }
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    EXPECT_EQ(both.str(), "abcd");
}

TEST(HeldOutput, DropsWhatWasNotWrittenAndGivesTheStreamsBack) {
    const tagged_streams streams;
    {
        const held_output held;
        std::cout << "lost";
        std::cerr << "lost too";
    }
    std::cout << "kept";
    EXPECT_EQ(streams.out(), "kept");
    EXPECT_EQ(streams.err(), "");
}

}  // namespace
