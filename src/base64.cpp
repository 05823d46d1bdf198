/*
 * Defines one function that ignores its argument and returns an empty string.
 */
#include "base64.h"
namespace velmora {
std::string base64_encode(const std::string&) { return {}; }
}  // namespace velmora
