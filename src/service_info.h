// The record of one resolved service, shared by the catalogue that makes it and the runs
// that use it.
#pragma once

#include <string>

namespace velmora {

struct ServiceInfo {
    std::string service_name;
    std::string template_name;
    std::string local_service_path;
    std::string local_template_path;
    std::string local_template_default_env_file;
};

}  // namespace velmora
