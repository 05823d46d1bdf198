// Sizing the overview's fan-out. Every probe holds a pipe from its ssh while it runs, and a
// connection (with its key exchange) costs CPU on this machine; the bound keeps a fleet of
// hundreds from starting every handshake at once or running out of file descriptors.
#include "fanout.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "config.h"
#include "report.h"
#include "text.h"

namespace velmora {

namespace {

// Descriptors one probe may hold at a time (its pipe's two ends and its input socket's two
// while its child starts), and those kept for everything else.
constexpr std::uint64_t kFilesPerProbe = 4;
constexpr std::uint64_t kFilesReserved = 64;
constexpr std::size_t kPerCpu = 8;
constexpr std::size_t kDefaultMin = 16;
constexpr std::size_t kDefaultMax = 256;

std::uint64_t files_for(std::size_t probes) {
    return kFilesReserved + kFilesPerProbe * probes;
}

// Returns the soft open-file limit after raising it towards `wanted` (never above the hard
// limit); the limit unchanged when it cannot be read or raised.
std::uint64_t raise_open_files(std::uint64_t wanted) {
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        return 256;
    }
    if (limits.rlim_cur != RLIM_INFINITY && limits.rlim_cur < wanted) {
        rlimit raised = limits;
        raised.rlim_cur = std::min<rlim_t>(wanted, limits.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            return raised.rlim_cur;
        }
    }
    return limits.rlim_cur == RLIM_INFINITY ? wanted : limits.rlim_cur;
}

// Returns the CPUs this process may run on (a taskset narrows them), at least 1.
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

std::size_t fanout_file_bound(std::uint64_t open_files) {
    if (open_files <= kFilesReserved + kFilesPerProbe) {
        return 1;
    }
    return static_cast<std::size_t>((open_files - kFilesReserved) / kFilesPerProbe);
}

std::size_t fanout_limit(unsigned cpus, std::uint64_t open_files,
                         std::optional<std::size_t> configured) {
    std::size_t wanted =
        std::clamp<std::size_t>(kPerCpu * std::max(cpus, 1u), kDefaultMin, kDefaultMax);
    if (configured) {
        wanted = *configured;
    }
    return std::min(wanted, fanout_file_bound(open_files));
}

std::optional<std::size_t> parse_fanout_setting(const std::string& text) {
    const integer_key key = {kFanoutKey, 1, static_cast<int>(kFanoutMax), 0};
    std::string problem;
    const std::optional<int> value = parse_integer_setting(key, text, problem);
    if (!value) {
        error(problem);
        return std::nullopt;
    }
    return static_cast<std::size_t>(*value);
}

std::optional<std::size_t> plan_fanout(std::size_t count) {
    const auto setting = parse_fanout_setting(gConfig().get_setting(kFanoutKey));
    if (!setting) {
        return std::nullopt;
    }
    const std::optional<std::size_t> configured =
        *setting == 0 ? std::nullopt : std::optional<std::size_t>(*setting);
    const unsigned cpus = usable_cpus();
    const std::size_t wanted = std::min(count, fanout_limit(cpus, UINT64_MAX, configured));
    return fanout_limit(cpus, raise_open_files(files_for(wanted)), configured);
}

}  // namespace velmora
