/*
 * Runs for_each_bounded with small tasks that record how many run at once, which indexes ran and
 * when they ended. The tasks write to locals of the test through references, which works because
 * the call returns only after its last item has ended. That shared state is kept consistent by a
 * mutex, by atomics, by giving each item its own slot, or by a limit of 1. Tasks that wait for
 * others give up after a set time, so a broken bound shows as a failed expectation and not as a
 * hang.
 */
#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using velmora::for_each_bounded;

// The expected number is the smaller of count and limit, with a limit of 0 counted as 1: 3 items
// under a limit of 10 give 3, and 5 items under 0 give 1.
struct BoundCase {
    std::size_t count;
    std::size_t limit;
    std::size_t expected_at_once;
};

// Each task holds its thread until as many as may run at once are running (or every item
// has started, or a second has passed), so the highest count seen is the bound itself.
TEST(ForEachBounded, RunsUpToTheLimitAtOnceAndEveryItemOnce) {
    const BoundCase cases[] = {
        {10, 3, 3}, {3, 10, 3}, {6, 1, 1}, {5, 0, 1}, {40, 16, 16}, {1, 1, 1},
    };
    for (const auto& c : cases) {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t running = 0;
        std::size_t started = 0;
        std::size_t most = 0;
        std::vector<int> runs(c.count, 0);
        for_each_bounded(c.count, c.limit, [&](std::size_t i) {
            std::unique_lock<std::mutex> guard(lock);
            ++runs[i];
            ++started;
            most = std::max(most, ++running);
            changed.notify_all();
            // Waiting releases the lock, so other tasks can enter and raise the count. With 10
            // items and a limit of 3, the third arrival wakes the first two. The test on started
            // lets the final tasks go when no newcomer is left to bring the count back to 3.
            changed.wait_for(guard, std::chrono::seconds(1),
                             [&] { return running >= c.expected_at_once || started == c.count; });
            // The lock is held again here. No notify is needed, since a lower count cannot make
            // the waiting condition true.
            --running;
        });
        EXPECT_EQ(most, c.expected_at_once) << c.count << " items, limit " << c.limit;
        EXPECT_EQ(std::vector<int>(c.count, 1), runs) << c.count << " items, limit " << c.limit;
    }
}

TEST(ForEachBounded, ReturnsOnlyWhenEveryItemHasEnded) {
    std::vector<int> done(8, 0);
    for_each_bounded(done.size(), 3, [&](std::size_t i) {
        // Sleeps of 0, 10 and 20 ms make items end out of index order. Storing i + 1 tells a
        // finished item 0 from an untouched slot.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (i % 3)));
        done[i] = static_cast<int>(i) + 1;
    });
    for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i], static_cast<int>(i) + 1) << "item " << i;
    }
}

TEST(ForEachBounded, NoItemsRunsNothing) {
    bool ran = false;
    for_each_bounded(0, 4, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(ForEachBounded, StartsItemsInIndexOrder) {
    // A limit of 1 lets the tasks append without a lock and makes the order of the calls visible.
    std::vector<std::size_t> order;
    for_each_bounded(6, 1, [&](std::size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

// A slow item holds its own thread only: the others pass it on the remaining threads.
TEST(ForEachBounded, ASlowItemDoesNotHoldUpTheRest) {
    std::atomic<bool> release{false};
    std::atomic<int> done_while_held{0};
    for_each_bounded(20, 2, [&](std::size_t i) {
        if (i == 0) {
            // Item 0 waits at most 200 times 10 ms, about two seconds. Items that run after its
            // release are not counted, so dealing out fixed halves of the 20 items would leave the
            // count below 19.
            for (int n = 0; n < 200 && done_while_held.load() < 19; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            release = true;
            return;
        }
        if (!release.load()) {
            ++done_while_held;
        }
    });
    EXPECT_EQ(done_while_held.load(), 19);
}

// Items 0, 3 and 6 throw and the other six finish. Three throws are more than the two that may run
// at once, so losing a worker to each would leave items undone.
TEST(ForEachBounded, AnExceptionEndsItsOwnItemOnly) {
    std::atomic<int> finished{0};
    for_each_bounded(9, 2, [&](std::size_t i) {
        if (i % 3 == 0) {
            throw std::runtime_error("probe failed");
        }
        ++finished;
    });
    EXPECT_EQ(finished.load(), 6);
}
