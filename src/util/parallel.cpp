// A pool of threads that take items in index order: the overview probes many servers at once,
// bounded so that a large fleet does not start every connection in the same instant.
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {

namespace {

// An escaping exception would terminate the whole process; a failed probe must only lose
// its own result.
void run_guarded(const std::function<void(std::size_t)>& task, std::size_t i) {
    try {
        task(i);
    } catch (...) {
    }
}

// Runs items from `next` until none is left.
void drain(std::atomic<std::size_t>& next, std::size_t count,
           const std::function<void(std::size_t)>& task) {
    for (std::size_t i = next++; i < count; i = next++) {
        run_guarded(task, i);
    }
}

}  // namespace

void for_each_bounded(std::size_t count, std::size_t limit,
                      const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const std::size_t wanted = std::min(count, std::max<std::size_t>(limit, 1));
    std::vector<std::jthread> threads;
    threads.reserve(wanted);
    try {
        while (threads.size() < wanted) {
            threads.emplace_back([&] { drain(next, count, task); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for still finish every item.
    }
    if (threads.empty()) {
        drain(next, count, task);
    }
    // Each jthread joins when the vector is destroyed, so every task has ended on return.
}

}  // namespace velmora
