#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using velmora::for_each_parallel;

// Every task waits until all of them have started: this only finishes in time when the
// tasks run at once, as the overview needs (one slow server must not delay the others' start).
TEST(ForEachParallel, RunsEveryTaskAtOnce) {
    constexpr std::size_t kCount = 24;
    std::mutex lock;
    std::condition_variable started;
    std::size_t running = 0;
    std::atomic<std::size_t> saw_all{0};
    for_each_parallel(kCount, [&](std::size_t) {
        std::unique_lock<std::mutex> guard(lock);
        ++running;
        started.notify_all();
        if (started.wait_for(guard, std::chrono::seconds(10), [&] { return running == kCount; })) {
            ++saw_all;
        }
    });
    EXPECT_EQ(saw_all.load(), kCount);
}

TEST(ForEachParallel, ReturnsOnlyWhenEveryTaskHasEnded) {
    std::vector<int> done(8, 0);
    for_each_parallel(done.size(), [&](std::size_t i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (i % 3)));
        done[i] = static_cast<int>(i) + 1;
    });
    for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i], static_cast<int>(i) + 1) << "task " << i;
    }
}

TEST(ForEachParallel, AnExceptionEndsItsOwnTaskOnly) {
    std::atomic<int> finished{0};
    for_each_parallel(5, [&](std::size_t i) {
        if (i == 2) {
            throw std::runtime_error("probe failed");
        }
        ++finished;
    });
    EXPECT_EQ(finished.load(), 4);
}

TEST(ForEachParallel, NoItemsRunsNothing) {
    bool ran = false;
    for_each_parallel(0, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}
