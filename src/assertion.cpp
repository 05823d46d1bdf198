// The assertion report: where a failed check stands, and the coloured report that ends the run.
#include "assertion.h"

#include <cstdlib>
#include <iostream>

#include "color.h"

namespace vel {

void assert_fail(const std::string& expression, const SourceLocation& location,
                 const std::optional<std::string>& message) {
    using velmora::sgr;
    const std::string reset = sgr("0");
    std::cerr << sgr("1;31") << "Assertion failed!" << reset << "\n"
              << "Expression: " << sgr("1;33") << expression << reset << "\n"
              << "Location:   " << sgr("1;36") << location.file << ":" << location.line << reset
              << "\n"
              << "Function:   " << sgr("1;36") << location.function << reset << "\n";
    if (message) {
        std::cerr << "Message:    " << sgr("1;37") << *message << reset << "\n";
    }
    std::cerr << "\n";
    std::exit(1);
}

}  // namespace vel
