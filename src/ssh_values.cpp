// The rules for a server's connection values, kept apart so that they can be tested alone.
#include "ssh_values.h"

#include <algorithm>
#include <string_view>

namespace velmora {

// An empty value passes here.
bool is_safe_ssh_name(const std::string& value) {
    if (!value.empty() && value[0] == '-') {
        return false;
    }
    // The bytes are read as unsigned because a signed char would make 0xC3 negative, hence below
    // 0x20, and refuse every UTF-8 name.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F || c == ' ' ||
            std::string_view("'\"\\$`;&|<>").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool is_ssh_port(const std::string& value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Leading zeros go before the length is measured: "00022" becomes "22". For "000" the search
    // finds nothing, std::min clamps npos to the size, and the empty rest is refused.
    const std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size()));
    // The length test runs first, so std::stoi sees at most 99999 and cannot throw out_of_range.
    return !digits.empty() && digits.size() <= 5 && std::stoi(digits) <= 65535;
}

std::string ssh_values_problem(const std::string& host, const std::string& user,
                               const std::string& port) {
    if (!is_safe_ssh_name(host) || host.find('@') != std::string::npos) {
        return "Invalid value for SSH_HOST: " + host;
    }
    if (!is_safe_ssh_name(user) || user.find_first_of(":@") != std::string::npos) {
        return "Invalid value for SSH_USER: " + user;
    }
    if (!port.empty() && !is_ssh_port(port)) {
        return "Invalid value for SSH_PORT: " + port;
    }
    return "";
}

}  // namespace velmora
