// A link that goes while the attach is still setting up, through the
// library's entry points over simulated headsets with the transports' own
// waits: the attach ends "failed" with one notice, never "connected", and the
// headset can be attached again. A headset that resets the channel carrying
// commands right after it opened (as one that forgot its pairing with this
// computer does) is such a lost link; where the close tells that the key was
// refused, the notice asks for pairing again. A channel that stays open but
// answers nothing still attaches.
#include <gtest/gtest.h>

#include <chrono>

#include "device/base/headset_commands.hpp"
#include "device/device_api/device_api.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/engine/listener.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::countOf;
using testing::statusLinesFor;
using testing::waitUntil;

constexpr const char* SET_UP_HEADSET = "AA:BB:CC:DD:EE:01";
constexpr const char* RAW_KR28 = R"({"protocol":"ProtocolKR28"})";
constexpr const char* SET_UP_TOLVAR_OPTIONS = R"({"protocol":"ProtocolTolvar"})";
constexpr const char* METRIC_KR28 = R"({"protocol":"ProtocolKR28","connectionType":"ble","sessionType":"metrics"})";
// The status line that ends every set-up that does not end "connected".
constexpr const char* SET_UP_FAILED = "connection failed";
constexpr const char* CONNECTED = "Device connected";

// Slow replies and a longer pause between the start commands keep every
// drop well inside the set-up (raw KR28 about 4.5 s, metric KR28 about 3.5 s,
// Tolvar about 1 s after the link came up).
constexpr int REPLY_DELAY_MS = 250;
constexpr int METRIC_REPLY_DELAY_MS = 600;
constexpr int COMMAND_PAUSE_MS = 400;

// Whichever way the set-up ends, it says so.
bool waitForSetUpEnd() {
    return waitUntil(
        [] {
            const auto lines = statusLinesFor(SET_UP_HEADSET);
            return countOf(lines, SET_UP_FAILED) + countOf(lines, CONNECTED) > 0;
        },
        std::chrono::seconds(30));
}

struct DropCase {
    const char* name;
    sim::Model model;
    const char* options;
    int dropAfterMs;  // after the link came up
    int replyDelayMs;
};

const DropCase DROP_CASES[] = {
    {"Kr28At300", sim::Model::KR28, RAW_KR28, 300, REPLY_DELAY_MS},  // waiting for raw data
    {"Kr28At600", sim::Model::KR28, RAW_KR28, 600, REPLY_DELAY_MS},
    {"Kr28At900", sim::Model::KR28, RAW_KR28, 900, REPLY_DELAY_MS},
    {"Kr28At1200", sim::Model::KR28, RAW_KR28, 1200, REPLY_DELAY_MS},    // the checks
    {"Kr28At1800", sim::Model::KR28, RAW_KR28, 1800, REPLY_DELAY_MS},    // the firmware check
    {"Kr28At2700", sim::Model::KR28, RAW_KR28, 2700, REPLY_DELAY_MS},    // the start commands
    {"TolvarAt100", sim::Model::Tolvar, SET_UP_TOLVAR_OPTIONS, 100, 0},  // the channel settling
    {"TolvarAt300", sim::Model::Tolvar, SET_UP_TOLVAR_OPTIONS, 300, 0},
    {"TolvarAt650", sim::Model::Tolvar, SET_UP_TOLVAR_OPTIONS, 650, 0},  // the start commands
    {"MetricKr28At300", sim::Model::KR28, METRIC_KR28, 300, METRIC_REPLY_DELAY_MS},
    {"MetricKr28At1500", sim::Model::KR28, METRIC_KR28, 1500, METRIC_REPLY_DELAY_MS},
    {"MetricKr28At2500", sim::Model::KR28, METRIC_KR28, 2500, METRIC_REPLY_DELAY_MS},
};

class LinkLostDuringSetUp : public ::testing::TestWithParam<DropCase> {};

TEST_P(LinkLostDuringSetUp, EndsTheAttachFailedWithOneNoticeAndLetsItBeAttachedAgain) {
    const DropCase& c = GetParam();
    sim::DeviceConfig device = testing::simDevice(c.model, SET_UP_HEADSET);
    device.faults.linkDropAfterMs = c.dropAfterMs;
    device.faults.replyDelayMs = c.replyDelayMs;
    device.droppedLinks = 1;  // the attach again gets a link that holds
    // The RFCOMM client's own waits, so the drop falls inside the set-up.
    testing::SimulatedLibrary library({device}, LogLevel::INFO, RfcommTiming{});
    void* handle = library.handle();
    Listener::Timing timing;
    timing.commandPauseMs = COMMAND_PAUSE_MS;
    library.session->object().timing.listener = timing;

    ASSERT_TRUE(device_api_connect(handle, SET_UP_HEADSET, c.options));
    ASSERT_TRUE(waitForSetUpEnd());
    const auto lines = statusLinesFor(SET_UP_HEADSET);
    EXPECT_EQ(countOf(lines, CONNECTED), 0) << "the set-up went on after the link was lost";
    EXPECT_EQ(countOf(lines, SET_UP_FAILED), 1);
    EXPECT_EQ(library.session->status(SET_UP_HEADSET), "failed");
    ASSERT_TRUE(waitUntil([] { return ApiSession::notificationCount(LINK_LOST_MESSAGE) > 0; }));
    EXPECT_EQ(ApiSession::notificationCount(LINK_LOST_MESSAGE), 1);
    EXPECT_EQ(ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR), 0);

    // Detached and attached again like any other failed attachment.
    EXPECT_TRUE(device_api_disconnect(handle, SET_UP_HEADSET));
    EXPECT_EQ(library.session->status(SET_UP_HEADSET), "disconnected");
    ASSERT_TRUE(library.session->attach(SET_UP_HEADSET, c.options));
    EXPECT_TRUE(ApiSession::delivers(SET_UP_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount(LINK_LOST_MESSAGE), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkLostDuringSetUp, ::testing::ValuesIn(DROP_CASES),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

constexpr int RESET_AFTER_MS = 5;
// The two attach checks' command identifiers (connected-device count, battery).
constexpr std::uint8_t COUNT_CHECK = 0x1E;
constexpr std::uint8_t BATTERY_CHECK = 0x14;

struct ResetCase {
    const char* name;
    sim::Model model;
    const char* options;
    int resetAfterMs;     // 0: the channel stays open
    bool forWantOfKey;
    bool silentChecks;    // the attach checks get no answer
    const char* notice;   // nullptr: the attach ends "connected"
};

const ResetCase RESET_CASES[] = {
    {"Kr28Reset", sim::Model::KR28, RAW_KR28, RESET_AFTER_MS, false, false, LINK_LOST_MESSAGE},
    {"Kr28RefusedKey", sim::Model::KR28, RAW_KR28, RESET_AFTER_MS, true, false, LINK_REFUSED_NOT_PAIRED_MESSAGE},
    {"TolvarReset", sim::Model::Tolvar, SET_UP_TOLVAR_OPTIONS, RESET_AFTER_MS, false, false, LINK_LOST_MESSAGE},
    {"TolvarRefusedKey", sim::Model::Tolvar, SET_UP_TOLVAR_OPTIONS, RESET_AFTER_MS, true, false,
     LINK_REFUSED_NOT_PAIRED_MESSAGE},
    {"Kr28OpenButSilent", sim::Model::KR28, RAW_KR28, 0, false, true, nullptr},
};

class CommandChannelReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(CommandChannelReset, FailsTheAttachAndTellsWhyUnlessTheChannelStaysOpen) {
    const ResetCase& c = GetParam();
    sim::DeviceConfig device = testing::simDevice(c.model, SET_UP_HEADSET);
    device.faults.commandChannelResetMs = c.resetAfterMs;
    device.faults.resetForWantOfKey = c.forWantOfKey;
    if (c.silentChecks) {
        device.faults.silentCommands = {COUNT_CHECK, BATTERY_CHECK};
    }
    // The RFCOMM client's own waits, as on a real stack.
    testing::SimulatedLibrary library({device}, LogLevel::INFO, RfcommTiming{});
    void* handle = library.handle();

    ASSERT_TRUE(device_api_connect(handle, SET_UP_HEADSET, c.options));
    ASSERT_TRUE(waitForSetUpEnd());
    const auto lines = statusLinesFor(SET_UP_HEADSET);
    if (c.notice == nullptr) {
        EXPECT_EQ(library.session->status(SET_UP_HEADSET), "connected");
        EXPECT_EQ(countOf(lines, CONNECTED), 1);
        EXPECT_TRUE(ApiSession::delivers(SET_UP_HEADSET));
        EXPECT_EQ(ApiSession::notificationCount(LINK_LOST_MESSAGE), 0);
        return;
    }
    EXPECT_EQ(countOf(lines, CONNECTED), 0);
    EXPECT_EQ(library.session->status(SET_UP_HEADSET), "failed");
    ASSERT_TRUE(waitUntil([&] { return ApiSession::notificationCount(c.notice) > 0; }));
    EXPECT_EQ(ApiSession::notificationCount(c.notice), 1);
    EXPECT_EQ(ApiSession::notificationCount(LINK_LOST_MESSAGE) +
                  ApiSession::notificationCount(LINK_REFUSED_NOT_PAIRED_MESSAGE) +
                  ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR),
              1);
    EXPECT_TRUE(device_api_disconnect(handle, SET_UP_HEADSET));
    EXPECT_EQ(library.session->status(SET_UP_HEADSET), "disconnected");
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandChannelReset, ::testing::ValuesIn(RESET_CASES),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quenza
