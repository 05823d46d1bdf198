// The connection values of a server.env: which users, hosts and ports can stand in an ssh, scp
// or rsync line without changing what it does.
#pragma once

#include <string>

namespace velmora {

// True when `value` can stand as a user or host: it does not begin with "-" (ssh would take
// it for an option) and holds no blank, quote, backslash, "$", backtick, ";", "&", "|", "<",
// ">" or control byte (each could end the shell word it stands in).
bool is_safe_ssh_name(const std::string& value);

// True when `value` is a port: decimal digits only (leading zeros too, as ssh takes them),
// with a value from 1 to 65535.
bool is_ssh_port(const std::string& value);

// Returns "Invalid value for KEY: VALUE" for the first of SSH_HOST, SSH_USER and SSH_PORT whose
// value could change what an ssh line does, or make USER@HOST name another server to scp and
// rsync than to ssh (a ":" or "@" in the user, an "@" in the host; a host may hold ":" as an
// IPv6 address does); "" when all three can stand. An empty value is left to ssh.
std::string ssh_values_problem(const std::string& host, const std::string& user,
                               const std::string& port);

}  // namespace velmora
