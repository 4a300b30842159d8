// An attach that cannot work ends visibly: status "failed", the status line
// and the error notification, however the transport let it down.
#include <gtest/gtest.h>

#include "device/base/headset_commands.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::waitUntil;

constexpr const char* FAILING_HEADSET = "AA:BB:CC:DD:EE:02";

int statusLinesSaying(const std::string& content) {
    int count = 0;
    for (const auto& call : testing::RecordedCallbacks::instance().callsNamed("device_status_update")) {
        if (call.deviceId == FAILING_HEADSET && nlohmann::json::parse(call.text).value("content", "") == content) {
            ++count;
        }
    }
    return count;
}

// A Tolvar saved under the KR28 protocol (as the Add Device form can save
// it): the KR28 set-up finds no data channel 25 on it.
// The interface sets the protocol first and attaches with the saved options.
TEST(FailedAttach, AHeadsetUnderAnotherModelsProtocolFailsWithTheStatusAndANotification) {
    testing::SimulatedLibrary library({testing::simDevice(sim::Model::Tolvar, FAILING_HEADSET)});
    ASSERT_TRUE(device_api_set_protocol(library.handle(), FAILING_HEADSET, "ProtocolKR28"));
    ASSERT_TRUE(device_api_connect(library.handle(), FAILING_HEADSET,
                                   R"({"enableLsl":true,"enableInterpolation":true,"enableDcOffset":false,)"
                                   R"("lslStreamName":"Tolvar-7202"})"));
    EXPECT_TRUE(
        waitUntil([&] { return library.session->status(FAILING_HEADSET) == "failed"; }, std::chrono::seconds(30)))
        << library.session->status(FAILING_HEADSET);
    EXPECT_TRUE(waitUntil([] { return ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR) == 1; }));
    EXPECT_EQ(statusLinesSaying("connection failed"), 1);
    EXPECT_EQ(statusLinesSaying("Device connected"), 0);
    // It can still be detached, and attached again as what it is.
    EXPECT_TRUE(device_api_disconnect(library.handle(), FAILING_HEADSET));
    EXPECT_TRUE(library.session->attach(FAILING_HEADSET, R"({"protocol":"ProtocolTolvar"})"));
}

}  // namespace
}  // namespace quenza
