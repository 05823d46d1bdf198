// Runs one task per item, each on a thread of its own, and waits for all of them.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// Calls task(i) for i in [0, count) on `count` threads at once; returns when all are done.
// An exception thrown by a task ends that task only.
void for_each_parallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace velmora
