// The overview probes every server's agent, a bounded number at once, and renders the reports
// once every probe has ended; `server NAME` probes one server and shows its record beside it.
#include "overview.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent.h"
#include "fanout.h"
#include "held_output.h"
#include "json.h"
#include "parallel.h"
#include "remote.h"
#include "report.h"
#include "server_env_manager.h"
#include "servers.h"
#include "streams.h"
#include "tableprint.h"
#include "text.h"

namespace velmora {

namespace {

// Returns the health marks of every service, in service name order, each followed by a blank.
std::string health_column(const services_status& status) {
    std::string text;
    for (const auto& [service, st] : status) {
        text += health_text(st.health, health_form::markup) + " ";
    }
    return text;
}

// Returns each port in decimal followed by a blank, in the given order.
std::string ports_in_order(const std::vector<int>& ports) {
    std::string text;
    for (int port : ports) {
        text += std::to_string(port) + " ";
    }
    return text;
}

// Returns every distinct port of every service, ascending, each followed by a blank.
std::string ports_text(const services_status& status) {
    std::set<int> ports;
    for (const auto& [service, st] : status) {
        ports.insert(st.ports.begin(), st.ports.end());
    }
    return ports_in_order({ports.begin(), ports.end()});
}

// Prints whether the server answers over ssh. The services probe has run by then: when ssh
// itself could not reach the server there, the server is not dialled a second time.
void print_ssh_status(const server_env_manager& env, const agent_report& probe) {
    std::cout << "\nServer Status:\n" << std::string(40, '-') << "\n";
    const bool online =
        probe.outcome != probe_outcome::unreachable && remote::probe_online(env.target());
    std::cout << (online ? "Status: Online" : "Status: Offline") << "\n";
}

void print_server_configuration(const std::string& name, const server_env_manager& env) {
    tableprint table("Server Configuration: " + name, true);
    table.add_row({"Key", "Value"});
    for (const auto& [key, value] : env.get_variables()) {
        table.add_row({key, value});
    }
    table.print();
}

void print_server_services(const std::string& name, const services_status& services) {
    tableprint table("Services: " + name, false);
    table.add_row({"Status", "Service", "Ports"});
    for (const auto& [service, st] : services) {
        table.add_row({health_text(st.health, health_form::markup), visible_controls(service),
                       ports_in_order(st.ports)});
    }
    table.print();
}

// The one-line counter of answered probes on standard error, erased by `finish`.
class answer_counter {
  public:
    answer_counter(bool shown, std::size_t total) : shown_(shown), total_(total) { show(); }
    void answered() {
        const std::lock_guard<std::mutex> guard(lock_);
        ++done_;
        show();
    }
    void finish() {
        if (shown_) {
            std::cerr << "\r" << std::string(width_, ' ') << "\r" << std::flush;
        }
    }

  private:
    void show() {
        if (!shown_) {
            return;
        }
        const std::string text =
            "list: " + std::to_string(done_) + "/" + std::to_string(total_) + " answered";
        width_ = std::max(width_, text.size());
        std::cerr << "\r" << text << std::flush;
    }

    bool shown_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t width_ = 0;
    std::mutex lock_;
};

std::vector<std::string> table_row(const ServerInfo& server, const services_status& status) {
    return {server.name, server.ssh_host, health_column(status), ports_text(status)};
}

// Returns the probe of every server, at most `at_once` at a time; with a `table`, each
// server's row is added to it as its probe ends. Each answer counts on `counter`.
std::vector<agent_report> probe_servers(const std::vector<registered_server>& servers,
                                        std::size_t at_once, tableprint* table,
                                        answer_counter* counter = nullptr) {
    std::vector<agent_report> reports(servers.size());
    std::mutex table_lock;
    for_each_bounded(servers.size(), at_once, [&](std::size_t i) {
        reports[i] = probe_agent(*servers[i].env);
        if (counter != nullptr) {
            counter->answered();
        }
        if (table == nullptr) {
            return;
        }
        const std::vector<std::string> row = table_row(servers[i].info, reports[i].services);
        const std::lock_guard<std::mutex> guard(table_lock);
        table->add_row(row);
    });
    return reports;
}

// Returns the indexes of `servers`, in registry order or, with `sorted`, by name.
std::vector<std::size_t> row_order(const std::vector<registered_server>& servers, bool sorted) {
    std::vector<std::size_t> order(servers.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (sorted) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return servers[a].info.name < servers[b].info.name;
        });
    }
    return order;
}

void print_plain(const std::vector<registered_server>& servers,
                 const std::vector<agent_report>& reports, const std::vector<std::size_t>& order) {
    std::cout << "NAME\tADDRESS\tSERVICES\n";
    for (const std::size_t i : order) {
        std::cout << plain_line(servers[i].info.name, servers[i].info.ssh_host, reports[i].services)
                  << "\n";
    }
}

// Probes every server, a bounded number at once, and prints the one JSON document of them all;
// what the scan and the probes print meanwhile goes to standard error. False (after a
// message, nothing probed) when the fan-out or probe time-out setting is invalid.
bool print_fleet_json() {
    std::vector<registered_server> servers;
    std::vector<agent_report> reports;
    {
        const stdout_to_stderr guard;
        servers = registered_servers();
        const std::optional<std::size_t> at_once = plan_fanout(servers.size());
        if (!at_once || !probe_time_limit()) {
            return false;
        }
        reports = probe_servers(servers, *at_once, nullptr);
    }
    std::cout << json_fleet(infos_of(servers), reports);
    return true;
}

// Prints the JSON document of one server; what reading its record and probing it print
// meanwhile goes to standard error. False (after a message) for an unknown or invalid server.
bool print_server_json(const std::string& server_name) {
    std::string document;
    {
        const stdout_to_stderr guard;
        const server_env_manager env(server_name);
        if (!env.is_valid()) {
            error("Invalid server environment file: ", server_name);
            return false;
        }
        if (!probe_time_limit()) {
            return false;
        }
        const ServerInfo info{server_name, env.get_SSH_HOST(), env.get_SSH_USER(),
                              env.get_SSH_PORT()};
        document = json_server(info, probe_agent(env));
    }
    std::cout << document << "\n";
    return true;
}

// Says on standard error why the server's probe failed, when it did and the probe has not
// said so itself.
void print_probe_warning(const std::string& name, const agent_report& report) {
    if (report.outcome == probe_outcome::unreachable || report.outcome == probe_outcome::failed) {
        warning(name, ": ", report.reason);
    }
}

}  // namespace

bool list_servers(const overview_style& style) {
    if (style.json) {
        return print_fleet_json();
    }
    const std::vector<registered_server> servers = registered_servers();
    const std::optional<std::size_t> at_once = plan_fanout(servers.size());
    if (!at_once || !probe_time_limit()) {
        return false;
    }
    const bool counted =
        style.progress || (servers.size() >= kProgressFrom && ::isatty(STDERR_FILENO) == 1);
    answer_counter counter(counted, servers.size());
    // Rows in the order the probes end unless they are to come in an order of their own.
    const bool as_they_end = !style.plain && !style.sort;
    tableprint table("All Velmora Servers", false);
    table.add_row({"Name", "Address", "Health", "Ports"});
    const std::vector<agent_report> reports =
        probe_servers(servers, *at_once, as_they_end ? &table : nullptr, &counter);
    counter.finish();
    const std::vector<std::size_t> order = row_order(servers, style.sort);
    if (style.plain) {
        print_plain(servers, reports, order);
    } else {
        if (!as_they_end) {
            for (const std::size_t i : order) {
                table.add_row(table_row(servers[i].info, reports[i].services));
            }
        }
        table.print();
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        print_probe_warning(servers[i].info.name, reports[i]);
    }
    return true;
}

std::string plain_line(const std::string& name, const std::string& address,
                       const services_status& services) {
    std::string line = name + "\t" + address;
    for (const auto& [service, st] : services) {
        std::string ports;
        for (const int port : st.ports) {
            ports += (ports.empty() ? "" : ",") + std::to_string(port);
        }
        line += "\t" + visible_controls(service) + "=" + health_text(st.health, health_form::word) +
                ":" + ports;
    }
    return line;
}

bool show_server_details(const std::string& server_name, bool json) {
    if (json) {
        return print_server_json(server_name);
    }
    const server_env_manager env(server_name);
    if (!env.is_valid()) {
        error("Invalid server environment file: ", server_name);
        return false;
    }
    if (!probe_time_limit()) {
        return false;
    }
    // The reason a probe failed belongs under the status, so the services are probed first;
    // what the probe says itself is held back until its place, under the configuration.
    held_output probe_messages;
    const agent_report report = probe_agent(env);
    probe_messages.stop();
    const std::string host = env.get_variable("SSH_HOST");
    if (!host.empty()) {
        print_ssh_status(env, report);
    }
    print_probe_warning(server_name, report);
    std::cout << "\n\n";
    print_server_configuration(server_name, env);
    probe_messages.write();
    print_server_services(server_name, report.services);
    return true;
}

}  // namespace velmora
