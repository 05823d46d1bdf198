// A started program's standard input fed from this side: a text first, then, when asked, what
// this program's own standard input gives, until that ends or the program stops reading.
#pragma once

#include <string>
#include <thread>

namespace velmora {

class input_feed {
  public:
    // Makes the socket a program reads as its standard input; false when it cannot.
    bool open();
    // Returns the end the program is given as its standard input (-1 before open).
    int program_end() const { return program_end_; }
    // Closes the program's end here and feeds it `text`, then with `relay` this program's
    // standard input until it ends, then the end of input; a thread of its own does what
    // does not fit the socket at once. With a `source` (not -1) the thread first reads it to
    // its end and feeds what it gave before `text`; a source that gives nothing feeds only the
    // end of input. REQUIRES: open().
    void start(std::string text, bool relay, int source = -1);
    // Stops feeding (the program has ended: what it did not read is dropped) and waits for
    // the feeder. The destructor does the same.
    void stop();
    ~input_feed();

    input_feed() = default;
    input_feed(const input_feed&) = delete;
    input_feed& operator=(const input_feed&) = delete;

  private:
    int our_end_ = -1;
    int program_end_ = -1;
    int wake_[2] = {-1, -1};
    std::thread feeder_;
};

}  // namespace velmora
