// The archive names of a backups directory, kept in the user's cache between Tab presses for
// as long as the directory's stamp holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Returns the name of every entry of the backups directory `dir` named *.tgz that holds
// `part`, in listing order, when each *.tgz entry is a regular file with a plain name: from
// the cache while no entry was added, removed or renamed since, otherwise listed afresh (and
// kept when the directory has settled). Returns nothing, printing nothing, when any such
// entry is a link or has a name that is not plain, the directory cannot be listed, or the
// cache directory cannot be written: the caller then lists it as usual.
std::optional<std::vector<std::string>> cached_archive_names(const std::string& dir,
                                                             std::string_view part);

}  // namespace velmora
