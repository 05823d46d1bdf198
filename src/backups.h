// Backups: the archive name scheme, the listing of a service's backups, `backup` and `restore`.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "backup_names.h"

namespace velmora::backups {

// Returns the local backups a restore of SERVICE of SERVER may take: .tgz files whose name
// holds the service's template. Prints "Error: Service not found: ..." when it does not resolve.
std::set<std::string> list_backups(const std::string& server, const std::string& service);

// `backup SERVER SERVICE`: the backup, then the older archives pruned as backup.keep and
// backup.keep.remote ask; returns the exit status.
int backup(const std::string& server, const std::string& service);
// `backup SERVER`: each service of the server whose template has a backup script, one after
// another; returns 1 when any failed.
int backup_server(const std::string& server);
// `restore SERVER SERVICE`: prints the backups list_backups offers, newest first, with their
// size in bytes and when they were taken; returns the exit status.
int print_backups(const std::string& server, const std::string& service);
// `restore SERVER SERVICE FILE`; returns the exit status. FILE is joined to the backups
// directory and sent to the server, so it must be a plain name (the command table checks it).
// The archive's checksum, when it has one, must match before anything runs on the server;
// `ask` false skips the operator's confirmation.
int restore(const std::string& server, const std::string& service, const std::string& file,
            bool ask);

}  // namespace velmora::backups
