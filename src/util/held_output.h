// Holding back what the program writes to its standard streams, to write it out later in
// the same order and to the same streams.
#pragma once

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace velmora {

// From its making until stop, what is written to std::cout and std::cerr is held instead of
// written; write puts out what was held, to each stream in the order it came. Destroying it
// drops what was not written.
// REQUIRES: one thread writes to the streams while it holds them.
class held_output {
  public:
    held_output();
    ~held_output();
    held_output(const held_output&) = delete;
    held_output& operator=(const held_output&) = delete;

    // Puts the streams back; what was held stays held.
    void stop();
    // Stops, then writes what was held to its streams and forgets it.
    void write();

  private:
    struct piece {
        std::ostream* stream;
        std::string text;
    };
    class holder : public std::streambuf {
      public:
        holder(std::ostream& stream, std::vector<piece>& pieces);

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

      private:
        std::ostream& stream_;
        std::vector<piece>& pieces_;
    };

    std::vector<piece> pieces_;
    holder out_;
    holder err_;
    std::streambuf* saved_out_;
    std::streambuf* saved_err_;
    bool held_ = true;
};

}  // namespace velmora
