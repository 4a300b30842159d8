/*
 * Raises the device library's callbacks directly and checks what arrives in the recording windows.
 * The fixture sets up the application on the fake library and listens for the six events; a test
 * then attaches a device through connect_device, raises callbacks and reads the payloads back from
 * harness_.main. Device events raised without an attach have no receiver and are dropped. Since
 * setAppHandle keeps its first value, each test relies on a process in which no other test has set
 * up an application.
 */
#include "src/app/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>

#include "device/base/shell_callbacks.hpp"
#include "src/app/application.hpp"
#include "src/app/testing/fake_library.hpp"
#include "src/app/testing/headless_app.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

const char* const ALL_EVENTS[] = {EVENT_DEVICE_DATA,    EVENT_DEVICE_STATUS,    EVENT_SIGNAL_QUALITY,
                                  EVENT_BATTERY_LEVEL,  EVENT_FIRMWARE_VERSION, EVENT_NOTIFICATIONS};

// Raises the five callbacks that carry a device id; notifications take none and are tested apart.
void raiseEveryCallback(const char* id) {
    emit_device_data(id, R"([{"counter":1}])");
    emit_device_status_update(id, R"({"content":"c","timestamp":"t","type":"info"})");
    emit_signal_quality_update(id, R"({"quality":[1,2]})");
    emit_battery_level_update(id, 80.0f);
    emit_firmware_version_update(id, "2.1.0");
}

class EventsTest : public ::testing::Test {
protected:
    EventsTest() {
        state_.library = &testing::fakeLibrary();
        setUpApplication(state_, harness_.app);
        for (const char* event : ALL_EVENTS) harness_.listen(event);
    }
    // A failed ASSERT returns from this helper only, so the test that called it still goes on.
    void attach(const std::string& id) {
        ASSERT_TRUE(harness_.call("connect_device", {{"deviceId", id}, {"options", {{"enableLsl", false}}}}).ok);
    }
    // Declaration order matters: home_ is made before the state and destroyed after it, and
    // harness_ takes state_, so it has to follow it.
    quenza::testing::TempHome home_{"app-events", quenza::testing::TempHome::Runtime::Own};
    AppState state_;
    testing::Harness harness_{state_};
};

TEST_F(EventsTest, DeviceEventsReachTheWindowThatAttachedOnlyAndStayAfterDetach) {
    raiseEveryCallback("AA");
    EXPECT_TRUE(harness_.main->items().empty()) << "nothing before the first connect_device";
    attach("AA");
    raiseEveryCallback("BB");
    EXPECT_TRUE(harness_.main->items().empty()) << "a device never attached raises nothing";
    raiseEveryCallback("AA");
    // Comparing the whole list checks the count as well: the raise for AA before the attach must
    // not turn up later.
    EXPECT_EQ(harness_.main->events(EVENT_DEVICE_DATA), std::vector<nlohmann::json>{nlohmann::json::parse(R"([{"counter":1}])")});
    EXPECT_EQ(harness_.main->events(EVENT_DEVICE_STATUS)[0]["content"], "c");
    EXPECT_EQ(harness_.main->events(EVENT_SIGNAL_QUALITY)[0], nlohmann::json::parse(R"({"quality":[1,2]})"));
    EXPECT_EQ(harness_.main->events(EVENT_FIRMWARE_VERSION)[0],
              nlohmann::json::parse(R"({"device_id":"AA","firmware_version":"2.1.0"})"));
    const nlohmann::json battery = harness_.main->events(EVENT_BATTERY_LEVEL)[0];
    EXPECT_EQ(battery["device_id"], "AA");
    // The dumped text tells 80.0 from the integer 80, which would compare equal as JSON numbers.
    EXPECT_EQ(battery["battery_level"].dump(), "80.0");

    harness_.call("disconnect_device", {{"deviceId", "AA"}});
    emit_device_status_update("AA", R"({"content":"late"})");
    EXPECT_EQ(harness_.main->events(EVENT_DEVICE_STATUS).back()["content"], "late");
}

// Reads the raw texts, because a parsed nlohmann::json sorts its keys and would hide the order.
// Sorted, battery_level would come before device_id; here device_id must come first.
TEST_F(EventsTest, TheShellsOwnPayloadRecordsReachThePageWithTheirKeysInOrder) {
    attach("AA");
    emit_battery_level_update("AA", 80.0f);
    emit_firmware_version_update("AA", "2.1.0");
    const std::vector<std::string> texts = harness_.main->itemTexts();
    // The end anchor and the three braces make the payload the last member: one brace closes it,
    // two close the objects around it. The timestamp differs from run to run, so any non-empty
    // text is accepted.
    const std::regex battery(R"(,"payload":\{"device_id":"AA","battery_level":80\.0,"timestamp":"[^"]+"\}\}\}$)");
    const auto has = [&](const std::function<bool(const std::string&)>& match) {
        return std::any_of(texts.begin(), texts.end(), match);
    };
    EXPECT_TRUE(has([&](const std::string& text) { return std::regex_search(text, battery); }))
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(has([](const std::string& text) {
        return text.ends_with(R"(,"payload":{"device_id":"AA","firmware_version":"2.1.0"}}})");
    })) << ::testing::PrintToString(texts);
}

TEST_F(EventsTest, ALaterAttachFromAnotherWindowMovesTheEvents) {
    auto second = std::make_shared<testing::RecordingWindow>("second");
    harness_.app->addWindow(second);
    harness_.app->hub.listen("second", EVENT_DEVICE_STATUS, 99);
    attach("AA");
    // Our commands are refused in other windows, so the second window attaches
    // through the same registry entry the command writes.
    recordDeviceWindow("AA", "second");
    emit_device_status_update("AA", R"({"content":"moved"})");
    // An empty list here shows that the new entry replaced the first window rather than adding a
    // second receiver.
    EXPECT_TRUE(harness_.main->events(EVENT_DEVICE_STATUS).empty());
    ASSERT_EQ(second->events(EVENT_DEVICE_STATUS).size(), 1u);
    EXPECT_EQ(second->events(EVENT_DEVICE_STATUS)[0]["content"], "moved");
}

TEST_F(EventsTest, PayloadsThatDoNotParseAreDroppedAndNonUtf8BecomesNull) {
    attach("AA");
    emit_device_data("AA", "[{\"counter\":");
    EXPECT_TRUE(harness_.main->events(EVENT_DEVICE_DATA).empty());
    // The byte 0xFF never occurs in UTF-8. Such text still raises an event, with null as its
    // payload, while the cut-off text above raises none, so the count is one.
    emit_device_data("AA", "[\"\xff\"]");
    ASSERT_EQ(harness_.main->events(EVENT_DEVICE_DATA).size(), 1u);
    EXPECT_EQ(harness_.main->events(EVENT_DEVICE_DATA)[0], nullptr);
    emit_notifications("{\"type\":");
    EXPECT_TRUE(harness_.main->events(EVENT_NOTIFICATIONS).empty());

    // An id that is not UTF-8 counts as the empty id.
    attach("");
    emit_device_status_update("\xff", R"({"content":"e"})");
    EXPECT_EQ(harness_.main->events(EVENT_DEVICE_STATUS).at(0)["content"], "e");
    // A plain text argument that is not UTF-8 becomes an empty string, not null as a JSON payload
    // does.
    emit_firmware_version_update("AA", "\xff");
    EXPECT_EQ(harness_.main->events(EVENT_FIRMWARE_VERSION).at(0)["firmware_version"], "");
}

TEST_F(EventsTest, NotificationsGoToTheWholeApplicationWhateverTheDevice) {
    // No device is attached in this test, so delivery cannot depend on the device registry.
    emit_notifications(R"({"message":"Started recording","type":"info"})");
    ASSERT_EQ(harness_.main->events(EVENT_NOTIFICATIONS).size(), 1u);
    EXPECT_EQ(harness_.main->events(EVENT_NOTIFICATIONS)[0]["message"], "Started recording");
}

TEST_F(EventsTest, BatteryLevelIsTheShortestFloatTextOrNullWithAUtcTimestamp) {
    attach("AA");
    // Widened to double, 0.1f would print as 0.10000000149011612, so the level has to be written
    // from the float itself. JSON has no NaN or infinity, hence null.
    const std::pair<float, const char*> levels[] = {
        {80.0f, "80.0"}, {0.1f, "0.1"}, {33.3f, "33.3"}, {NAN, "null"}, {INFINITY, "null"}};
    for (const auto& [level, text] : levels) {
        emit_battery_level_update("AA", level);
        // The list grows by one with each pass, so the newest event is the last one.
        const nlohmann::json payload = harness_.main->events(EVENT_BATTERY_LEVEL).back();
        EXPECT_EQ(payload["battery_level"].dump(), text);
        const std::string stamp = payload["timestamp"];
        // The fraction may be missing or have exactly three, six or nine digits; the offset must
        // be written +00:00, so a trailing Z fails.
        EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
            << stamp;
    }
}

// Works without the fixture, whose constructor would set the handle. It fails if the process
// already has one, as the later setAppHandle would then change nothing.
TEST(EventsBeforeSetup, NotificationsBeforeTheApplicationHandleAreDropped) {
    AppState state;
    state.library = &testing::fakeLibrary();
    testing::Harness harness(state);
    harness.listen(EVENT_NOTIFICATIONS);
    emit_notifications(R"({"message":"early"})");
    setAppHandle(harness.app);
    emit_notifications(R"({"message":"late"})");
    const auto events = harness.main->events(EVENT_NOTIFICATIONS);
    // One event, not two: the early notification is dropped for good, not kept until the handle
    // arrives.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["message"], "late");
}

}  // namespace
}  // namespace quenza::app
