/*
 * Checks SerialQueue from the outside: running order, refusal to wait on itself, what shutdown
 * keeps and drops, and survival of a task that throws. Tasks write to locals captured by
 * reference, so the test thread reads them only after a blocking call shows that the work is done.
 * An empty `sync` does that job in the order test.
 */
#include "device/bluetooth/platform/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace quenza {
namespace {

using std::chrono::milliseconds;

TEST(SerialQueueTest, RunsTasksInDueOrderAndQueueOrderForTies) {
    SerialQueue queue("test");
    std::vector<int> order;
    std::promise<void> gate;
    // Hold the queue so every task below is queued before any runs.
    queue.async([&] { gate.get_future().wait(); });
    // Due well after the sync below returns, also on a loaded machine.
    queue.after(milliseconds(1000), [&] { order.push_back(3); });
    queue.async([&] { order.push_back(1); });
    queue.async([&] { order.push_back(2); });
    gate.set_value();
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    std::promise<void> last;
    // Queued after task 3 and with a longer delay, so it is due at least 30 ms later; once it has
    // run, task 3 has run too.
    queue.after(milliseconds(1030), [&] { last.set_value(); });
    last.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueueTest, SyncRefusesItsOwnThreadInsteadOfWaitingForever) {
    SerialQueue queue("test");
    std::atomic<bool> inner{false};
    bool refused = false;
    ASSERT_TRUE(queue.sync([&] { refused = !queue.sync([&] { inner = true; }); }));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(inner);
}

TEST(SerialQueueTest, ShutdownRunsDueTasksDropsLaterOnesAndRefusesNewWork) {
    // Each task adds its own amount, so the total tells which ran: 1 is the due task alone, 101
    // would include the one an hour away.
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test");
        queue.async([&] { ++ran; });
        queue.after(std::chrono::hours(1), [&] { ran += 100; });
        queue.shutdown();
        EXPECT_FALSE(queue.sync([&] { ran += 1000; }));
        queue.async([&] { ran += 1000; });
    }  // the destructor joins without waiting an hour
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueueTest, ATaskThatThrowsDoesNotStopTheQueue) {
    SerialQueue queue("test");
    queue.async([] { throw std::runtime_error("boom"); });
    bool ran = false;
    ASSERT_TRUE(queue.sync([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quenza
