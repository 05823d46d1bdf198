// Standard Base64 (RFC 4648 section 4), no line breaks.
#pragma once

#include <string>

namespace velmora {

std::string base64_encode(const std::string& input);

}  // namespace velmora
