// The program's version, release date, authors and licence, as `version` and the help show them.
#pragma once

#include <string>

namespace velmora {

inline const std::string VERSION = "2025.0429.1143";
inline const std::string RELEASE_DATE = "2025-04-29";
inline const std::string AUTHOR = "The velmora developers";
inline const std::string LICENSE = "MIT";

}  // namespace velmora
