/*
 * Checks order of delivery, removal, origin filtering and behaviour when callbacks throw or change
 * subscriptions. Each test makes its own bus, not the process-wide one, so ids start at 1 and no
 * subscriptions carry over.
 */
#include "device/engine/event_bus.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "device/protocols/testing/recording_logger.hpp"

namespace quenza {
namespace {

using testing::RecordingLogger;

TEST(EventBus, SubscriptionsInOrderAndUnsubscribe) {
    RecordingLogger& log = RecordingLogger::install(LogLevel::TRACE);
    EventBus bus;
    std::vector<int> calls;
    const auto first = bus.subscribe("E", [&](const Bytes&) { calls.push_back(1); });
    const auto second = bus.subscribe("E", [&](const Bytes&) { calls.push_back(2); });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    bus.publish("E", {1});
    bus.unsubscribe("E", first);
    bus.unsubscribe("E", 99);       // never handed out
    bus.unsubscribe("Other", second);  // other event
    bus.publish("E", {1});
    // The first publication reaches both (1, 2). Then only `first` is gone, since the other two
    // removals match nothing, so the second adds one 2.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));

    log.clear();
    bus.publish("Nobody", {});
    EXPECT_EQ(log.messages(), std::vector<std::string>{"No subscribers for event: Nobody"});
}

TEST(EventBus, ThrowingCallbackDoesNotStopTheOthers) {
    RecordingLogger& log = RecordingLogger::install(LogLevel::INFO);
    EventBus bus;
    int reached = 0;
    bus.subscribe("E", [](const Bytes&) { throw std::runtime_error("boom"); });
    bus.subscribe("E", [](const Bytes&) { throw 5; });
    // Subscribed last on purpose: it is reached only if both throwing callbacks before it were
    // contained.
    bus.subscribe("E", [&](const Bytes& data) { reached = data.at(0); });
    bus.publish("E", {7});
    EXPECT_EQ(reached, 7);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Exception in event callback: boom", "Unknown exception in event callback"}));
}

TEST(EventBus, OriginFilterAndReentrantCallbacks) {
    RecordingLogger::install(LogLevel::INFO);
    EventBus bus;
    // Only the addresses matter: both hold 0, yet they are two different origins.
    const int a = 0;
    const int b = 0;
    std::vector<std::string> seen;
    bus.subscribe("R", [&](const Bytes&) { seen.push_back("a"); }, &a);
    bus.subscribe("R", [&](const Bytes&) { seen.push_back("b"); }, &b);
    bus.subscribe("R", [&](const Bytes&) { seen.push_back("any"); });
    bus.publish("R", {}, &a);
    bus.publish("R", {}, &b);
    bus.publish("R", {});
    // Origin a gives "a", "any"; origin b gives "b", "any"; no origin gives only "any".
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "any", "b", "any", "any"}));

    // A callback may change subscriptions while it runs.
    std::uint64_t self = 0;
    int calls = 0;
    // `self` is captured by reference because the id exists only once subscribe returns, which is
    // before the first publication.
    self = bus.subscribe("S", [&](const Bytes&) {
        ++calls;
        bus.unsubscribe("S", self);
        bus.subscribe("S2", [](const Bytes&) {});
    });
    bus.publish("S", {});
    bus.publish("S", {});
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quenza
