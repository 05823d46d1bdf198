// Where the user configuration file lives: under the user's home directory.
#pragma once

#include <string>

namespace velmora {

namespace localfile {
// $HOME/.config/velmora/velmora.env; "" after one warning per process when HOME is unset or
// empty.
std::string velmora_env();
}  // namespace localfile

}  // namespace velmora
