// Events raised before anything listens: kept for the first listener.
#include <gtest/gtest.h>

#include "src/window/event_hub.hpp"
#include "src/window/testing/fake_window.hpp"

namespace quenza::window {
namespace {

using testing::FakeWindow;

// Takes the inner payloads: the outer one is the envelope that also carries the event name and id.
nlohmann::json payloadsOf(const FakeWindow& window) {
    nlohmann::json payloads = nlohmann::json::array();
    for (const auto& item : window.delivered()) payloads.push_back(item["payload"]["payload"]);
    return payloads;
}

// Callback 2 is the first listener of the event and takes the held payload; callback 3 registers
// later and gets nothing of it. A listener of another event must not release it.
TEST(EventHubHeld, AnEventNobodyHearsYetReachesTheFirstListenerOfItOnce) {
    EventHub hub;
    const auto main = std::make_shared<FakeWindow>("main");
    hub.addWindow(main);
    hub.emitWhenListened("notifications", "reset");
    hub.emit("notifications", "lost");  // a plain event with no listener is gone
    hub.listen("main", "device-status-update", 1);
    EXPECT_EQ(payloadsOf(*main), nlohmann::json::array()) << "another event's listener";
    hub.listen("main", "notifications", 2);
    hub.listen("main", "notifications", 3);
    EXPECT_EQ(payloadsOf(*main), nlohmann::json::array({"reset"}));
    EXPECT_EQ(main->delivered()[0]["callback"], 2);

    hub.emitWhenListened("notifications", "now");
    // With two listeners registered the payload goes to both, hence twice, and is not held.
    EXPECT_EQ(payloadsOf(*main), nlohmann::json::array({"reset", "now", "now"})) << "listened: emitted at once";
}

}  // namespace
}  // namespace quenza::window
