// Where the user configuration file lives: under XDG_CONFIG_HOME when that is set, else under
// the user's home directory.
#include "user_config_file.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "report.h"

namespace fs = std::filesystem;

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

// Returns $XDG_CONFIG_HOME when it is an absolute path; the base directory rules ignore a
// relative one.
std::string xdg_config_home() {
    const char* dir = std::getenv("XDG_CONFIG_HOME");
    if (dir == nullptr || dir[0] != '/') {
        return {};
    }
    return dir;
}

std::string file_under(const std::string& config_home) {
    return (fs::path(config_home) / "velmora" / "velmora.env").string();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

namespace localfile {

std::string velmora_env() {
    const std::string xdg = xdg_config_home();
    if (!xdg.empty()) {
        // A file written before XDG_CONFIG_HOME was set stays in use until one exists under it.
        const std::string chosen = file_under(xdg);
        const char* home = std::getenv("HOME");
        if (!exists(chosen) && home != nullptr && home[0] != '\0') {
            const std::string old = file_under((fs::path(home) / ".config").string());
            if (exists(old)) {
                return old;
            }
        }
        return chosen;
    }
    const std::string home = home_directory();
    if (home.empty()) {
        return {};
    }
    return file_under((fs::path(home) / ".config").string());
}

}  // namespace localfile

}  // namespace velmora
