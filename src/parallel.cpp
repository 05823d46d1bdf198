// One thread per item: the overview probes every server at once and waits for the slowest.
#include "parallel.h"

#include <thread>
#include <vector>

namespace velmora {

void for_each_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // An escaping exception would terminate the whole process; a failed probe must only
        // lose its own result.
        threads.emplace_back([&task, i] {
            try {
                task(i);
            } catch (...) {
            }
        });
    }
    // Each jthread joins when the vector is destroyed, so every task has ended on return.
}

}  // namespace velmora
