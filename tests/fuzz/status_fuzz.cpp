// The agent status protocol: whatever a server answers, the parser and both tables it feeds
// (the overview row and a server's services) hold, and a status written back in the protocol
// parses to the same records.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent.h"
#include "fuzz_support.h"
#include "tableprint.h"
#include "text.h"

using velmora::health_form;
using velmora::health_text;
using velmora::services_status;
using velmora_fuzz::expect_equal;

namespace {

std::string ports_text(const std::vector<int>& ports) {
    std::string text;
    for (int port : ports) {
        text += std::to_string(port) + " ";
    }
    return text;
}

// Renders the overview's row and the services table as `list` and `server NAME` build them.
void render_tables(const services_status& status) {
    std::string health;
    std::set<int> all_ports;
    tableprint services("Services: s1", false);
    services.add_row({"Status", "Service", "Ports"});
    for (const auto& [name, st] : status) {
        health += health_text(st.health, health_form::markup) + " ";
        all_ports.insert(st.ports.begin(), st.ports.end());
        services.add_row({health_text(st.health, health_form::markup), name, ports_text(st.ports)});
    }
    tableprint overview("All Velmora Servers", false);
    overview.add_row({"Name", "Address", "Health", "Ports"});
    overview.add_row({"s1", "127.0.0.1", health, ports_text({all_ports.begin(), all_ports.end()})});
    overview.render();
    services.render();
}

const char* health_word(velmora::HealthStatus health) {
    switch (health) {
        case velmora::HealthStatus::healthy:
            return "healthy";
        case velmora::HealthStatus::unhealthy:
            return "unhealthy";
        case velmora::HealthStatus::unknown:
            return "unknown";
        default:
            return "error";
    }
}

// A name the protocol carries unchanged: the key is split at its last "_", trimmed and
// dequoted, and a line ends at a line break.
bool name_survives(const std::string& name) {
    return velmora::trim(name) == name && velmora::dequote(name + "_X") == name + "_X" &&
           name.find_first_of("=\n") == std::string::npos;
}

std::string describe(const services_status& status) {
    std::string text;
    for (const auto& [name, st] : status) {
        text += name + " " + health_word(st.health) + " [" + ports_text(st.ports) + "]\n";
    }
    return text;
}

void check_round_trip(const services_status& status) {
    services_status kept;
    std::string answer;
    for (const auto& [name, st] : status) {
        if (!name_survives(name)) {
            continue;
        }
        kept[name] = st;
        answer += name + "_HEALTH=" + health_word(st.health) + "\n";
        if (!st.ports.empty()) {
            std::string ports;
            for (int port : st.ports) {
                ports += (ports.empty() ? "" : ",") + std::to_string(port);
            }
            answer += name + "_PORTS=" + ports + "\n";
        }
    }
    expect_equal("status written back and parsed", describe(kept),
                 describe(velmora::parse_services_status(answer)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora_fuzz::silence_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    const services_status status = velmora::parse_services_status(answer);
    render_tables(status);
    check_round_trip(status);
    return 0;
}
