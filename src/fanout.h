// How many servers an all-servers operation (the overview) probes at once: sized to the
// machine and the open-file limit, or set by the user configuration key servers.parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The user configuration key that sets how many probes run at once.
inline const std::string kFanoutKey = "servers.parallel";
// The largest value the key accepts.
constexpr std::size_t kFanoutMax = 4096;

// Returns the number of probes the open-file limit `open_files` leaves room for (at least 1).
std::size_t fanout_file_bound(std::uint64_t open_files);

// Returns how many probes run at once: `configured` when given, else eight per CPU
// (at least 16, at most 256); in both cases no more than `open_files` leaves room for.
std::size_t fanout_limit(unsigned cpus, std::uint64_t open_files,
                         std::optional<std::size_t> configured);

// Returns the value of the key `text` ("" = not set): nullopt, after an "Error: " line, when
// it is not a whole number from 1 to kFanoutMax; 0 when it is not set.
std::optional<std::size_t> parse_fanout_setting(const std::string& text);

// Returns how many of `count` probes to run at once, raising the soft open-file limit (never
// above the hard one) when more room would let more run; nullopt after an "Error: " line when
// the configuration key is invalid.
std::optional<std::size_t> plan_fanout(std::size_t count);

}  // namespace velmora
