/*
 * Tests for TQueueDispatcher. Tasks posted from any thread wait until the owning thread calls
 * Drain(). Drain() runs them on that thread in posting order and returns how many ran, counting
 * tasks posted during the drain and tasks that throw.
 */
#include "platform/UiDispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using vex::platform::TQueueDispatcher;

TEST(UiDispatcher, TasksFromSeveralThreadsRunOnTheDrainingThreadInPostingOrder) {
    TQueueDispatcher dispatcher;
    std::vector<int> seen;  // touched only by the draining thread
    const auto drainer = std::this_thread::get_id();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 100; ++i)
                dispatcher.Post([&, w, i] {
                    EXPECT_EQ(std::this_thread::get_id(), drainer);
                    seen.push_back(w * 1000 + i);
                });
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_TRUE(seen.empty());  // nothing runs before the owner drains
    // Drain() must return 400, since four workers each post 100 tasks and all of them are joined
    // before the drain.
    EXPECT_EQ(dispatcher.Drain(), 400u);
    ASSERT_EQ(seen.size(), 400u);
    // Each worker's own tasks keep their order.
    std::vector<int> last(4, -1);
    for (int v : seen) {
        // Each value w*1000+i decodes back to worker w and task i, so 2042 is worker 2, task 42.
        // Each worker's indices must rise, while tasks of different workers may interleave.
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(UiDispatcher, TaskPostedWhileDrainingRunsInTheSameDrainAndAThrowDoesNotStopTheRest) {
    TQueueDispatcher dispatcher;
    std::vector<int> order;
    dispatcher.Post([&] {
        order.push_back(1);
        dispatcher.Post([&] { order.push_back(3); });
    });
    dispatcher.Post([] { throw std::runtime_error("boom"); });
    dispatcher.Post([&] { order.push_back(2); });
    // Four tasks run: the three posted first and the one posted by the first task. That task joins
    // the queue's end, so it runs after task 2. The throwing task is counted too.
    EXPECT_EQ(dispatcher.Drain(), 4u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dispatcher.Pending(), 0u);
}
