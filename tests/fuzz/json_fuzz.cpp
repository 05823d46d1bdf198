// The JSON writer fed hostile server records: whatever the names, hosts, users, ports, reasons
// and service names hold, `list --json` and `server NAME --json` are documents that a strict
// reader takes whole, and every value reads back as what was written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent.h"
#include "fuzz_support.h"
#include "json.h"
#include "json_check.h"
#include "server_info.h"

using velmora::agent_report;
using velmora::ServerInfo;
using velmora_fuzz::expect_equal;
using velmora_fuzz::json_value;
using kind = velmora_fuzz::json_value::kind;

namespace {

// The order of these calls decides which input bytes become which field, so changing it gives
// saved inputs a different meaning. The strings may hold any bytes, including NUL and broken
// UTF-8, and are empty once the input runs out.
ServerInfo consume_server(FuzzedDataProvider& in) {
    ServerInfo server;
    server.name = in.ConsumeRandomLengthString(40);
    server.ssh_host = in.ConsumeRandomLengthString(40);
    server.ssh_user = in.ConsumeRandomLengthString(40);
    server.ssh_port = in.ConsumeRandomLengthString(12);
    return server;
}

agent_report consume_report(FuzzedDataProvider& in) {
    agent_report report;
    // The number is cast without a check, so the range here, like the one for the health below,
    // has to follow its enum when that changes.
    report.outcome = static_cast<velmora::probe_outcome>(in.ConsumeIntegralInRange<int>(0, 3));
    report.reason = in.ConsumeRandomLengthString(60);
    const int services = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < services; ++i) {
        // Services are keyed by name. A name drawn twice reaches the same entry, whose health is
        // then replaced and whose ports are added to, so the report may hold fewer services than
        // were drawn.
        velmora::ServiceStatus& status = report.services[in.ConsumeRandomLengthString(30)];
        status.health = static_cast<velmora::HealthStatus>(in.ConsumeIntegralInRange<int>(0, 4));
        const int ports = in.ConsumeIntegralInRange<int>(0, 3);
        for (int p = 0; p < ports; ++p) {
            status.ports.push_back(in.ConsumeIntegral<int>());
        }
    }
    return report;
}

// The reader lives only for this one expression, but the value owns its strings and may be
// returned. mismatch does not return, so a caller gets only a document that was read whole.
json_value read_whole(const std::string& document) {
    json_value value;
    if (!velmora_fuzz::json_reader(document).read_document(value)) {
        velmora_fuzz::mismatch("a JSON document", "", document);
    }
    return value;
}

// The result refers into `object`, so the caller must keep that object alive while using it.
const json_value& member(const json_value& object, const char* key, kind type,
                         const std::string& document) {
    const json_value* value = object.member(key);
    if (value == nullptr || value->type != type) {
        velmora_fuzz::mismatch("a member of its type", key, document);
    }
    return *value;
}

// A text reads back as itself when it was valid UTF-8 (bytes that are not are replaced).
void expect_text(const char* what, const std::string& written, const json_value& read) {
    if (velmora_fuzz::is_utf8(written)) {
        expect_equal(what, written, read.text);
    }
}

// The port as the document must give it: a decimal number without leading zeros when the
// value is digits only, else null.
void expect_port(const std::string& port, const json_value& object, const std::string& document) {
    const json_value* read = object.member("port");
    // Nine digits at most keep the value within what stoul can hold on any platform. "0022" must
    // read back as 22, while "", "22a" and a text of ten digits must all give null.
    const bool digits = !port.empty() && port.size() <= 9 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    if (read == nullptr || read->type != (digits ? kind::number : kind::null)) {
        velmora_fuzz::mismatch("the port's type", port, document);
    }
    if (digits) {
        expect_equal("the port", std::to_string(std::stoul(port)), read->text);
    }
}

void expect_services(const velmora::services_status& services, const json_value& object,
                     const std::string& document) {
    const json_value& list = member(object, "services", kind::array, document);
    // Equal counts are settled first, because the loop below indexes list.items once per service
    // without checking. The pairs are matched by position, so the document must keep the
    // container's order.
    if (list.items.size() != services.size()) {
        velmora_fuzz::mismatch("one object per service", std::to_string(services.size()), document);
    }
    std::size_t i = 0;
    for (const auto& [name, status] : services) {
        const json_value& service = list.items[i++];
        expect_text("a service name", name, member(service, "name", kind::string, document));
        const std::string health = member(service, "health", kind::string, document).text;
        expect_equal("the health word",
                     velmora::health_text(status.health, velmora::health_form::word), health);
        const json_value& ports = member(service, "ports", kind::array, document);
        // Both lists are joined into one text, so a single comparison covers values, count and
        // order. The space after each port keeps 1, 23 apart from 12, 3.
        std::string written;
        std::string read;
        for (int port : status.ports) {
            written += std::to_string(port) + " ";
        }
        for (const json_value& port : ports.items) {
            read += port.text + " ";
        }
        expect_equal("the ports", written, read);
    }
}

void expect_server(const ServerInfo& server, const agent_report& report, const json_value& object,
                   const std::string& document) {
    // The seven are name, host, user, port, reachable, reason and services. Each is looked up
    // below and the reader refuses duplicate keys, so the count leaves no room for an unexpected
    // member. A member added to the writer needs this number raised and a check of its own.
    if (object.type != kind::object || object.keys.size() != 7) {
        velmora_fuzz::mismatch("a server object of seven members", server.name, document);
    }
    expect_text("the name", server.name, member(object, "name", kind::string, document));
    expect_text("the host", server.ssh_host, member(object, "host", kind::string, document));
    expect_text("the user", server.ssh_user, member(object, "user", kind::string, document));
    expect_port(server.ssh_port, object, document);
    const bool reached = report.outcome == velmora::probe_outcome::answered;
    expect_equal("reachable", reached ? "true" : "false",
                 member(object, "reachable", kind::boolean, document).text);
    if (reached) {
        // Called only for its type check. The report may still hold a drawn reason when the agent
        // answered, and the document must give null all the same.
        member(object, "reason", kind::null, document);
    } else {
        expect_text("the reason", report.reason, member(object, "reason", kind::string, document));
    }
    // Services are compared whatever the outcome, so even a server that was not reached must list
    // those in its report.
    expect_services(report.services, object, document);
}

}  // namespace

// Runs once, before the first input. mismatch writes through stdio and not through std::cerr, so
// its report is still seen.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora_fuzz::silence_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<ServerInfo> servers;
    std::vector<agent_report> reports;
    // An empty input gives a count of 0, which still checks the document for a fleet without
    // servers.
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < count; ++i) {
        // The two vectors grow together: servers[i] and reports[i] describe the same server, and
        // the checks below rely on it.
        servers.push_back(consume_server(in));
        reports.push_back(consume_report(in));
    }
    const std::string fleet = velmora::json_fleet(servers, reports);
    // Kept in a named variable because `list` refers into it for the rest of the function.
    const json_value document = read_whole(fleet);
    const json_value& list = member(document, "servers", kind::array, fleet);
    if (document.keys.size() != 1 || list.items.size() != servers.size()) {
        velmora_fuzz::mismatch("one object per server", std::to_string(servers.size()), fleet);
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        expect_server(servers[i], reports[i], list.items[i], fleet);
        // The same server written alone must meet the same expectations as inside the fleet. The
        // added newline is a blank to the reader, which allows it after the value.
        const std::string one = velmora::json_server(servers[i], reports[i]) + "\n";
        expect_server(servers[i], reports[i], read_whole(one), one);
    }
    return 0;
}
