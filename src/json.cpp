// A few lines of JSON writing are all the overview needs; the schema is documented in the
// README and kept stable for scripts.
#include "json.h"

#include <cstdio>

namespace velmora {

namespace {

// Returns the length of the valid UTF-8 sequence at text[i], or 0 when there is none.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    // The cast matters because plain char may be signed: a byte such as 0xE2 would then be
    // negative and match none of the lead ranges below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only codes past
    // 0x10FFFF, so they match no range and leave `length` at 0, as a stray continuation byte does.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000;
    }
    // Checked before the loop reads on, so a sequence cut off by the end of the text is refused
    // without reading past it.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For E2 82 AC the code starts as 2, becomes 0x82 after the second byte and 0x20AC after the
    // third.
    unsigned code = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // `min` refuses overlong forms: E0 80 80 has the right shape but decodes to 0, below 0x800. ED
    // A0 80 decodes to 0xD800, a surrogate, and is refused too.
    return code >= min && code <= 0x10FFFF && !surrogate ? length : 0;
}

std::string escape_byte(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        default:
            break;
    }
    // The numeric form takes six characters and the terminator, so eight bytes are enough.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
    return buffer;
}

std::string pad(int indent) {
    return std::string(static_cast<std::size_t>(indent) * 2, ' ');
}

std::string json_ports(const std::vector<int>& ports) {
    std::string text = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(ports[i]);
    }
    return text + "]";
}

std::string json_service(const std::string& name, const ServiceStatus& status, int indent) {
    // The name goes through json_string, but the health word is put between quotes as it is, so it
    // must never contain a character that JSON needs escaped.
    return pad(indent) + "{\"name\": " + json_string(name) + ", \"health\": \"" +
           health_text(status.health, health_form::word) +
           "\", \"ports\": " + json_ports(status.ports) + "}";
}

std::string json_services(const services_status& services, int indent) {
    if (services.empty()) {
        return "[]";
    }
    std::string text = "[\n";
    std::size_t i = 0;
    for (const auto& [name, status] : services) {
        // `i` is raised before the comparison, so with two services the first compares 1 < 2 and
        // gets a comma, the second 2 < 2 and gets none; JSON allows no trailing comma.
        text += json_service(name, status, indent + 1) + (++i < services.size() ? ",\n" : "\n");
    }
    return text + pad(indent) + "]";
}

// A port is a JSON number without leading zeros; what is not a decimal number (the registry
// keeps such servers out) is null, as an empty one is.
std::string json_port(const std::string& port) {
    // Nine digits at most keep the value within 999999999, which fits even a 32-bit long, so
    // std::stol cannot throw. The digit test also rules out signs and blanks, which std::stol
    // would accept.
    const bool digits = !port.empty() && port.size() <= 9 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    // Going through a number drops leading zeros, which JSON forbids: "0022" is written as 22.
    return digits ? std::to_string(std::stol(port)) : "null";
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // The header has no increment because each branch advances `i` by the bytes it consumed.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F || c == '"' || c == '\\') ? escape_byte(c)
                                                                    : std::string(1, text[i]);
            ++i;
        } else if (const std::size_t length = utf8_length(text, i); length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string json_server(const ServerInfo& server, const agent_report& report, int indent) {
    const std::string in = pad(indent + 1);
    const bool reached = report.outcome == probe_outcome::answered;
    return pad(indent) + "{\n" + in + "\"name\": " + json_string(server.name) + ",\n" + in +
           "\"host\": " + json_string(server.ssh_host) + ",\n" + in +
           "\"port\": " + json_port(server.ssh_port) + ",\n" + in +
           "\"user\": " + json_string(server.ssh_user) + ",\n" + in +
           "\"reachable\": " + (reached ? "true" : "false") + ",\n" + in +
           "\"reason\": " + (reached ? "null" : json_string(report.reason)) + ",\n" + in +
           "\"services\": " + json_services(report.services, indent + 1) + "\n" + pad(indent) + "}";
}

std::string json_fleet(const std::vector<ServerInfo>& servers,
                       const std::vector<agent_report>& reports) {
    if (servers.empty()) {
        return "{\"servers\": []}\n";
    }
    std::string text = "{\"servers\": [\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // Servers and reports are paired by position alone, so both vectors must be in the same
        // order.
        text += json_server(servers[i], reports[i], 1) + (i + 1 < servers.size() ? ",\n" : "\n");
    }
    return text + "]}\n";
}

}  // namespace velmora
