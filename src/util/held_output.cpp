// The held text is kept as runs of one stream each, so that write puts out each run at once.
#include "held_output.h"

#include <iostream>

namespace velmora {

held_output::holder::holder(std::ostream& stream, std::vector<piece>& pieces)
    : stream_(stream), pieces_(pieces) {}

std::streamsize held_output::holder::xsputn(const char* text, std::streamsize count) {
    // Both holders share pieces_, so the order across the streams survives: "a" and "b" on cout,
    // "c" on cerr and "d" on cout become the runs "ab", "c", "d".
    if (pieces_.empty() || pieces_.back().stream != &stream_) {
        pieces_.push_back({&stream_, ""});
    }
    pieces_.back().text.append(text, static_cast<std::size_t>(count));
    return count;
}

held_output::holder::int_type held_output::holder::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

held_output::held_output()
    : out_(std::cout, pieces_),
      err_(std::cerr, pieces_),
      saved_out_(std::cout.rdbuf(&out_)),
      saved_err_(std::cerr.rdbuf(&err_)) {}

held_output::~held_output() {
    stop();
}

void held_output::stop() {
    // held_ lets the destructor follow an explicit stop or write without putting the saved buffers
    // back a second time, over one set since.
    if (held_) {
        std::cout.rdbuf(saved_out_);
        std::cerr.rdbuf(saved_err_);
        held_ = false;
    }
}

void held_output::write() {
    // The real buffers must be back first, or the loop would append to the very pieces_ it is
    // walking.
    stop();
    for (const piece& part : pieces_) {
        *part.stream << part.text << std::flush;
    }
    pieces_.clear();
}

}  // namespace velmora
