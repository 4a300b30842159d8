/*
 * Checks the JSON text that notification calls hand to the "notifications" callback, read back
 * from the shared RecordedCallbacks. Each case clears that recorder first, since calls left from
 * an earlier case would spoil the count of exactly one. The first test pins the whole text byte
 * for byte, and the later ones parse it and compare single fields.
 */
#include "device/engine/notifications.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "device/testing/recording_callbacks.hpp"

namespace quenza {
namespace {

using testing::RecordedCallbacks;

TEST(Notifications, CompactJsonPerKind) {
    struct Case {
        void (*notify)(std::string);
        const char* type;
    } const cases[] = {
        {notifyInfo, "info"}, {notifyWarning, "warning"}, {notifyError, "error"}, {notifySuccess, "success"}};
    std::uint64_t lastTime = 0;
    for (const auto& c : cases) {
        RecordedCallbacks::instance().clear();
        c.notify("Firmware \"2.1\" — ready\n");
        const auto calls = RecordedCallbacks::instance().callsNamed("notifications");
        ASSERT_EQ(calls.size(), 1u);
        const std::string& json = calls[0].text;
        // regex_match must cover the whole text, so an added space, another key order or an extra
        // field fails. The quotes and the line break have to arrive escaped, while the dash stays
        // as plain UTF-8.
        const std::regex shape(R"re(\{"message":"Firmware \\"2\.1\\" — ready\\n","timestampMs":(\d+),"type":"(\w+)"\})re");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(json, match, shape)) << json;
        EXPECT_EQ(match[2].str(), c.type);
        const std::uint64_t time = std::stoull(match[1].str());
        // Equal times pass, because two notices can fall in the same millisecond.
        EXPECT_GE(time, lastTime) << "monotonic milliseconds";
        lastTime = time;
    }
}

TEST(Notifications, UnknownKindIsInfo) {
    EXPECT_EQ(notificationTypeName(static_cast<NotificationType>(9)), "info");
    RecordedCallbacks::instance().clear();
    pushNotification(static_cast<NotificationType>(9), "x");
    EXPECT_EQ(nlohmann::json::parse(RecordedCallbacks::instance().calls().at(0).text)["type"], "info");
}

// A text that is not UTF-8 still reaches the user: each ill-formed sequence
// (a stray byte, a cut character, an overlong form, a surrogate) is one U+FFFD
// per byte that cannot start or continue a character; good characters stay.
TEST(Notifications, BytesThatAreNotUtf8AreReplacedAndTheNoticeIsSent) {
    struct Case {
        const char* sent;
        const char* shown;
    } const cases[] = {
        {"broken \xff text", "broken \uFFFD text"},
        {"/home/a/Recordings\xe9t\xe9", "/home/a/Recordings\uFFFDt\uFFFD"},
        {"cut caf\xc3", "cut caf\uFFFD"},
        {"overlong \xc0\xaf", "overlong \uFFFD\uFFFD"},
        {"surrogate \xed\xa0\x80!", "surrogate \uFFFD\uFFFD\uFFFD!"},
        {"kept \u20ac \xf0\x9f\x93\x8a", "kept \u20ac \xf0\x9f\x93\x8a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        RecordedCallbacks::instance().clear();
        notifyWarning(c.sent);
        const auto calls = RecordedCallbacks::instance().callsNamed("notifications");
        ASSERT_EQ(calls.size(), 1u);
        // parse throws on text that is not valid JSON in UTF-8, so a raw bad byte would fail here
        // before any comparison.
        const auto json = nlohmann::json::parse(calls[0].text);
        EXPECT_EQ(json["message"], c.shown);
        EXPECT_EQ(json["type"], "warning");
    }
}

}  // namespace
}  // namespace quenza
