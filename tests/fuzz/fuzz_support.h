// What every harness shares: quiet standard streams and one way to report a broken property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace velmora_fuzz {

// Sends what the code under test prints to std::cout and std::cerr nowhere, so the fuzzer's
// own report stays readable and fast.
inline void silence_streams() {
    static std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    std::cerr.rdbuf(sink.rdbuf());
}

// Returns `text` with every byte outside printable ASCII written as \xNN.
inline std::string visible(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Reports a broken property with both sides and aborts, so libFuzzer saves the input.
[[noreturn]] inline void mismatch(const char* what, const std::string& expected,
                                  const std::string& actual) {
    std::fprintf(stderr, "MISMATCH: %s\n  expected: [%s]\n    actual: [%s]\n", what,
                 visible(expected).c_str(), visible(actual).c_str());
    std::abort();
}

inline void expect_equal(const char* what, const std::string& expected, const std::string& actual) {
    if (expected != actual) {
        mismatch(what, expected, actual);
    }
}

}  // namespace velmora_fuzz
