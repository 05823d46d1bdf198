/*
 * Starts no shell: both calls return 127 and leave the output untouched.
 */
#include "process.h"
namespace velmora {
int run_shell(const std::string&) { return 127; }
int run_shell_capture(const std::string&, std::string&) { return 127; }
}  // namespace velmora
