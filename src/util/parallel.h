// Runs one task per item on a pool of threads and waits for all of them.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora {

// Calls task(i) once for each i in [0, count), at most `limit` (at least one) at a time:
// min(limit, count) threads each take the next index when they finish one, so items start
// in index order and a slow one holds up only its own thread. Returns when all are done.
// An exception thrown by a task ends that task only. When the system refuses a thread, the
// threads already made do the remaining items (the calling thread, when none could be made).
void for_each_bounded(std::size_t count, std::size_t limit,
                      const std::function<void(std::size_t)>& task);

}  // namespace velmora
