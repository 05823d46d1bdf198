// Standard Base64 (RFC 4648 section 4), no line breaks.
#include "base64.h"

namespace velmora {

namespace {

// Encodes a byte string three bytes at a time, packing them into a 24-bit group whose four 6-bit
// slices index the alphabet. One or two bytes left over are filled up with zero bits and "=".
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(const std::string& input) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((input.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= input.size(); i += 3) {
        // Without the unsigned casts, a negative char would sign-extend over its neighbours' bits.
        const unsigned group = static_cast<unsigned char>(input[i]) << 16 |
                               static_cast<unsigned char>(input[i + 1]) << 8 |
                               static_cast<unsigned char>(input[i + 2]);
        out += kAlphabet[group >> 18 & 0x3F];
        out += kAlphabet[group >> 12 & 0x3F];
        out += kAlphabet[group >> 6 & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = input.size() - i;
    if (rest == 0) {
        return out;
    }
    unsigned group = static_cast<unsigned char>(input[i]) << 16;
    if (rest == 2) {
        group |= static_cast<unsigned char>(input[i + 1]) << 8;
    }
    // A lone "M" (0x4D) gives the indexes 19 and 16, hence "TQ==".
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
    out += '=';
    return out;
}

}  // namespace velmora
