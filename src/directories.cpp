// Every local and remote path the program uses but the user configuration file is formed here;
// "" means "cannot be formed".
#include "directories.h"

#include <cstdlib>
#include <filesystem>

#include "config.h"

// The build names where it installs the templates; a build by hand falls back to the usual place.
#ifndef VELMORA_DEFAULT_SYSTEM_TEMPLATES
#define VELMORA_DEFAULT_SYSTEM_TEMPLATES "/usr/share/velmora/templates"
#endif

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Text joining: "/" and the part appended as they are (a trailing "/" on `left` doubles).
std::string text_join(const std::string& left, const std::string& part) {
    return left.empty() ? std::string() : left + "/" + part;
}

// Path joining: the platform join, which never doubles a separator.
std::string path_join(const std::string& left, const std::string& part) {
    return left.empty() ? std::string() : (fs::path(left) / part).string();
}

}  // namespace

namespace localfile {

std::string server_env(const std::string& server) {
    return server.empty() ? std::string() : path_join(localpath::server(server), "server.env");
}

std::string service_env(const std::string& server, const std::string& service) {
    if (server.empty() || service.empty()) {
        return {};
    }
    return path_join(localpath::service(server, service), "service.env");
}

}  // namespace localfile

namespace localpath {

std::string system_templates() {
    const char* dir = std::getenv("VELMORA_SYSTEM_TEMPLATES");
    return (dir != nullptr && dir[0] != '\0') ? std::string(dir) : VELMORA_DEFAULT_SYSTEM_TEMPLATES;
}

std::string backups_path() {
    return gConfig().get_local_backup_path();
}

int num_config_directories() {
    return static_cast<int>(gConfig().get_local_config_directories().size());
}

std::string config(int index) {
    const auto& dirs = gConfig().get_local_config_directories();
    if (index < 0 || static_cast<std::size_t>(index) >= dirs.size()) {
        return {};
    }
    return dirs[static_cast<std::size_t>(index)];
}

std::string config_templates(int index) {
    return text_join(config(index), "templates");
}

std::string config_servers(int index) {
    return text_join(config(index), "servers");
}

std::string config_groups(int index) {
    return text_join(config(index), "groups");
}

std::string config_group(int index, const std::string& group) {
    return group.empty() ? std::string() : text_join(config_groups(index), group);
}

// The existence test follows links; an error other than "missing" (a directory that cannot
// be searched) is thrown, because it would silently hide a server that is there.
std::string server(const std::string& server) {
    for (const auto& dir : gConfig().get_local_config_directories()) {
        const std::string candidate = dir + "/servers/" + server;
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::string service(const std::string& server, const std::string& service) {
    return text_join(localpath::server(server), service);
}

}  // namespace localpath

namespace remotepath {

std::string services(const std::string& base) {
    return text_join(base, "services");
}

std::string service(const std::string& base, const std::string& service) {
    return text_join(services(base), service);
}

std::string service_config(const std::string& base, const std::string& service) {
    return text_join(remotepath::service(base, service), "config");
}

std::string service_template(const std::string& base, const std::string& service) {
    return text_join(remotepath::service(base, service), "template");
}

std::string backups(const std::string& base) {
    return text_join(base, "backups");
}

}  // namespace remotepath

namespace remotefile {

// Never empty: with an unknown base it is "/service.env" (callers check the base first).
std::string service_env(const std::string& base, const std::string& service) {
    return remotepath::service_config(base, service) + "/service.env";
}

}  // namespace remotefile

}  // namespace velmora
