// Where the user configuration file lives: under XDG_CONFIG_HOME when that is set, else under
// the user's home directory.
#pragma once

#include <string>

namespace velmora {

namespace localfile {
// $XDG_CONFIG_HOME/velmora/velmora.env when XDG_CONFIG_HOME is an absolute path (unless only
// $HOME/.config/velmora/velmora.env exists: that one is still used), else
// $HOME/.config/velmora/velmora.env; "" after one warning per process when neither is known.
std::string velmora_env();
}  // namespace localfile

}  // namespace velmora
