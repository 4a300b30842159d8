/*
 * Checks the hub against fake windows that record what they are given, and the queue by draining
 * it by hand. The hub tests follow listeners from registration to removal and check the order
 * under several emitting threads. The queue tests check the batch rule and the exact text a page
 * receives. The last two send a payload as JSON text, once to windows that queue the text and once
 * to a plain fake window.
 */
#include "src/window/event_hub.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "src/window/testing/fake_window.hpp"

namespace quenza::window {
namespace {

using testing::FakeWindow;

TEST(EventHub, DeliversToListenersOfTheEventUntilUnlistened) {
    EventHub hub;
    const auto main = std::make_shared<FakeWindow>("main");
    const auto other = std::make_shared<FakeWindow>("other");
    hub.addWindow(main);
    hub.addWindow(other);
    const auto first = hub.listen("main", "notifications", 7);
    const auto second = hub.listen("other", "notifications", 3);
    hub.listen("main", "device-data-update", 8);
    EXPECT_NE(first, second);

    hub.emit("notifications", {{"type", "info"}});
    hub.emitTo("other", "notifications", 2);
    hub.emitTo("main", "device-status-update", 3);  // nobody listens to it
    EXPECT_TRUE(hub.unlisten("main", "notifications", first));
    EXPECT_FALSE(hub.unlisten("main", "notifications", first));
    // This id belongs to the other window's notifications listener, so neither label nor event
    // matches and that listener stays.
    EXPECT_FALSE(hub.unlisten("main", "device-data-update", second)) << "another window's id";
    hub.emit("notifications", 4);

    ASSERT_EQ(main->delivered().size(), 1u);
    EXPECT_EQ(main->delivered()[0],
              (nlohmann::json{{"callback", 7},
                              {"payload", {{"event", "notifications"}, {"id", first}, {"payload", {{"type", "info"}}}}}}));
    std::vector<nlohmann::json> otherPayloads;
    for (const auto& item : other->delivered()) otherPayloads.push_back(item["payload"]["payload"]);
    // The other window hears both broadcasts and the event sent to it alone; the 4 comes after
    // main has stopped listening.
    EXPECT_EQ(otherPayloads, (std::vector<nlohmann::json>{{{"type", "info"}}, 2, 4}));

    hub.forgetListeners("other");
    hub.emit("notifications", 5);
    EXPECT_EQ(other->delivered().size(), 3u);
    hub.removeWindow("main");
    // The listener with callback 8 was never unlistened; removing the window took it along, so
    // main still holds one item.
    hub.emit("device-data-update", 6);
    EXPECT_EQ(main->delivered().size(), 1u);
}

// Threads may interleave freely, but each one's own counter must arrive without gaps or swaps.
// Four threads with 250 events each give 1000 items.
TEST(EventHub, KeepsEachEmittersOrderAcrossThreads) {
    EventHub hub;
    const auto main = std::make_shared<FakeWindow>("main");
    hub.addWindow(main);
    hub.listen("main", "tick", 1);
    std::vector<std::thread> emitters;
    for (int thread = 0; thread < 4; ++thread) {
        emitters.emplace_back([&hub, thread] {
            for (int i = 0; i < 250; ++i) hub.emit("tick", {{"thread", thread}, {"i", i}});
        });
    }
    for (auto& emitter : emitters) emitter.join();
    const auto items = main->delivered();
    ASSERT_EQ(items.size(), 1000u);
    int next[4] = {0, 0, 0, 0};
    for (const auto& item : items) {
        const int thread = item["payload"]["payload"]["thread"];
        // Each thread has its own expected number, which moves on with every item of that thread.
        EXPECT_EQ(item["payload"]["payload"]["i"], next[thread]++);
    }
}

// The invalid byte FF must not spoil the batch: it arrives as the three bytes EF BF BD, the UTF-8
// form of U+FFFD.
TEST(DeliveryQueue, SchedulesOneDrainPerBatchInOrder) {
    DeliveryQueue queue;
    EXPECT_EQ(queue.drainScript(), "");
    EXPECT_TRUE(queue.push({{"callback", 1}, {"payload", "a"}}));
    EXPECT_FALSE(queue.push({{"callback", 2}, {"payload", "b\xFF"}}));
    EXPECT_EQ(queue.drainScript(),
              "window.__QUENZA_IPC__&&window.__QUENZA_IPC__.deliver([{\"callback\":1,\"payload\":\"a\"},"
              "{\"callback\":2,\"payload\":\"b\xEF\xBF\xBD\"}]);");
    EXPECT_TRUE(queue.push({{"callback", 3}, {"payload", nullptr}})) << "a new batch needs a new drain";
}

// Mixes an item serialised by push with one handed over as finished text. The result is compared
// as parsed values, so the spelling of 1.50 does not matter here.
TEST(DeliveryQueue, DrainsEveryKindOfItemAsOneJsonArrayInOrder) {
    DeliveryQueue queue;
    EXPECT_EQ(queue.drainArray(), "");
    EXPECT_TRUE(queue.push({{"callback", 1}, {"payload", "a\u2028"}}));
    EXPECT_FALSE(queue.pushText(R"({"callback":2,"payload":[1.50,{"__proto__":3}]})"));
    const std::string array = queue.drainArray();
    // The shell hands this text to the page's JSON.parse: it must be one valid document.
    ASSERT_TRUE(nlohmann::json::accept(array)) << array;
    EXPECT_EQ(nlohmann::json::parse(array),
              nlohmann::json::parse(R"([{"callback":1,"payload":"a\u2028"},{"callback":2,"payload":[1.50,{"__proto__":3}]}])"));
    EXPECT_EQ(queue.drainArray(), "") << "drained items are gone";
    EXPECT_TRUE(queue.push({{"callback", 3}})) << "a new batch needs a new drain";
}

// Queues both kinds of item in one queue, as a page window does.
class TextWindow : public testing::FakeWindow {
public:
    using FakeWindow::FakeWindow;
    // The answer of push is ignored because the tests drain the queue themselves and schedule
    // nothing.
    void deliver(nlohmann::json item) override { queue.push(item); }
    // Overrides the default, which would parse the text and so lose its key order and number
    // spelling.
    void deliverText(std::string itemJson) override { queue.pushText(std::move(itemJson)); }
    DeliveryQueue queue;
};

TEST(EventHub, HandsAPayloadTextToThePageAsItStands) {
    EventHub hub;
    const auto main = std::make_shared<TextWindow>("main");
    const auto other = std::make_shared<TextWindow>("other");
    hub.addWindow(main);
    hub.addWindow(other);
    const auto id = hub.listen("main", "device-data-update", 5);
    hub.listen("other", "device-data-update", 6);
    hub.listen("main", "device-status-update", 7);

    hub.emitTo("main", "device-status-update", {{"content", "c"}});
    // Sorting would put a before z, and writing the number anew would turn 1.50 into 1.5; both
    // must arrive as given.
    hub.emitTextTo("main", "device-data-update", R"([{"z":1,"a":1.50}])");
    // Ids follow the order of the listen calls, so the status listener, registered third, has id
    // 3. Its item comes first because it was emitted first.
    EXPECT_EQ(main->queue.drainScript(),
              "window.__QUENZA_IPC__&&window.__QUENZA_IPC__.deliver([{\"callback\":7,\"payload\":{\"event\":"
              "\"device-status-update\",\"id\":3,\"payload\":{\"content\":\"c\"}}},{\"callback\":5,\"payload\":{"
              "\"event\":\"device-data-update\",\"id\":" +
                  std::to_string(id) + ",\"payload\":[{\"z\":1,\"a\":1.50}]}}]);");
    EXPECT_EQ(other->queue.drainScript(), "") << "only the window named";
}

// Compares JSON values instead of text, so key order and number spelling play no part; the
// envelope must equal the one a normal emit builds.
TEST(EventHub, APayloadTextReachesAWindowWithoutTextDeliveryAsTheSameValue) {
    EventHub hub;
    const auto main = std::make_shared<testing::FakeWindow>("main");
    hub.addWindow(main);
    const auto id = hub.listen("main", "device-data-update", 5);
    hub.emitTextTo("main", "device-data-update", R"([{"z":1,"a":1.5}])");
    ASSERT_EQ(main->delivered().size(), 1u);
    EXPECT_EQ(main->delivered()[0],
              (nlohmann::json{{"callback", 5},
                              {"payload", {{"event", "device-data-update"}, {"id", id}, {"payload", nlohmann::json::parse(R"([{"z":1,"a":1.5}])")}}}}));
}

}  // namespace
}  // namespace quenza::window
