// Whole lines out of a stream that arrives in pieces.
#include "lines.h"

namespace velmora {

std::vector<std::string> take_lines(std::string& partial, std::string_view piece) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = piece.find('\n'); end != std::string_view::npos;
         end = piece.find('\n', start)) {
        partial.append(piece.substr(start, end - start));
        lines.push_back(std::move(partial));
        partial.clear();
        start = end + 1;
    }
    partial.append(piece.substr(start));
    return lines;
}

}  // namespace velmora
