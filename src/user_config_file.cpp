// Where the user configuration file lives: under the user's home directory.
#include "user_config_file.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "report.h"

namespace velmora {

namespace {

// Returns $HOME, or "" after one warning per process when it is unset or empty (an empty
// HOME would put the configuration file under whatever directory the program runs in).
std::string home_directory() {
    static std::atomic<bool> warned{false};
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    if (!warned.exchange(true)) {
        warning("Couldn't determine user directory");
    }
    return {};
}

}  // namespace

namespace localfile {

std::string velmora_env() {
    const std::string home = home_directory();
    if (home.empty()) {
        return {};
    }
    return (std::filesystem::path(home) / ".config" / "velmora" / "velmora.env").string();
}

}  // namespace localfile

}  // namespace velmora
