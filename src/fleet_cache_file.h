// The file that keeps a fleet's summary between Tab presses: the stamp of every path the scan
// depended on, the environment values it expanded, and the summary itself, as fields of a
// length, ':', the bytes and a newline, read back in place.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet_cache.h"

namespace velmora {

using stamped_paths = std::vector<std::pair<std::string, std::string>>;

// What the scan depended on: the stamp of each path the server list rests on, of each further
// path the command list rests on, and the value of each environment variable looked up
// (nothing when it was unset). Paths below one of `roots` (the servers directories, where
// nearly all of them lie) are kept relative to it, and a Tab stats them from it, open.
struct fleet_key {
    std::vector<std::string> roots;
    stamped_paths registry_files;
    stamped_paths command_files;
    std::map<std::string, std::optional<std::string>> environment;
};

// The configuration a summary belongs to: its config directories and template roots.
std::string fleet_cache_context();

// The file's text for `summary`, of the configuration `context`, resting on `key`;
// `offers_every` says whether the fleet offered every command its templates hold.
std::string serialize_fleet_cache(const std::string& context, const fleet_key& key,
                                  const fleet_summary& summary, bool offers_every);

// Returns the summary the file holds when it is of this configuration and the part wanted
// still holds; nothing for a file that is stale, of another configuration or not one of ours.
std::optional<fleet_summary> summary_if_current(const std::string& text, const std::string& context,
                                                fleet_part wanted);

// Enough of the file's start to tell what the fleet offered when it was kept.
constexpr std::size_t kFleetCacheHeadSize = 64;

// Whether the start of a file says that the fleet offered fewer commands than its templates.
bool head_says_fewer_commands(std::string_view head);

}  // namespace velmora
