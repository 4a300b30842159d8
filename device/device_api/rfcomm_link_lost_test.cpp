// An RFCOMM link that the headset drops, through the library's entry points
// over a simulated headset whose link drops a few seconds after it came up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "device/device_api/device_api_entry_points.hpp"
#include "device/engine/listener.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::waitUntil;

constexpr const char* DROPPED_HEADSET = "AA:BB:CC:DD:EE:01";
constexpr const char* NEW_RECORDING_ELAPSED = "00:00:00.000";
constexpr const char* LOST_STATUS_LINE = "RFCOMM link lost — headset disconnected ✗";
// Past the attach, the first packets and the recording's start, which took
// over 5 s under ASan on a loaded machine.
constexpr int LINK_DROP_AFTER_MS = 10000;

struct LostLinkCase {
    const char* name;
    sim::Model model;
    const char* options;
    bool recording;
};

const LostLinkCase CASES[] = {
    {"Kr28Recording", sim::Model::KR28, R"({"protocol":"ProtocolKR28"})", true},
    {"Kr28Streaming", sim::Model::KR28, R"({"protocol":"ProtocolKR28"})", false},
    {"TolvarRecording", sim::Model::Tolvar, R"({"protocol":"ProtocolTolvar"})", true},
};

class RfcommLinkLost : public ::testing::TestWithParam<LostLinkCase> {};

TEST_P(RfcommLinkLost, FailsTheAttachmentStopsTheRecordingAndLetsItBeAttachedAgain) {
    const LostLinkCase& c = GetParam();
    sim::DeviceConfig device = testing::simDevice(c.model, DROPPED_HEADSET);
    device.faults.linkDropAfterMs = LINK_DROP_AFTER_MS;
    testing::SimulatedLibrary library({device});
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(DROPPED_HEADSET, c.options));
    ASSERT_TRUE(ApiSession::delivers(DROPPED_HEADSET));
    const std::string folder = library.home.path() + "/Recordings";
    if (c.recording) {
        ASSERT_TRUE(device_api_start_recording(handle, DROPPED_HEADSET, folder.c_str(), "dropped"));
    }
    const std::string attached = c.recording ? "recording" : "connected";
    ASSERT_EQ(library.session->status(DROPPED_HEADSET), attached);

    ASSERT_TRUE(
        waitUntil([&] { return library.session->status(DROPPED_HEADSET) != attached; }, std::chrono::seconds(20)))
        << "the lost link was never reported";
    EXPECT_EQ(library.session->status(DROPPED_HEADSET), "failed");
    // The notice comes last, once the recording is stopped and its file closed.
    const char* notice = c.recording ? LINK_LOST_WHILE_RECORDING_MESSAGE : LINK_LOST_MESSAGE;
    ASSERT_TRUE(waitUntil([&] { return ApiSession::notificationCount(notice) > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(ApiSession::notificationCount(notice), 1);
    EXPECT_EQ(ApiSession::notificationCount(LINK_LOST_WHILE_RECORDING_MESSAGE) +
                  ApiSession::notificationCount(LINK_LOST_MESSAGE),
              1);
    EXPECT_EQ(testing::countOf(testing::statusLinesFor(DROPPED_HEADSET), LOST_STATUS_LINE), 1);

    if (c.recording) {
        // The file holds the recording up to the loss, whole, and is closed.
        const auto files = testing::filesIn(folder);
        ASSERT_EQ(files.size(), 1u);
        const testing::CsvFile csv = testing::readCsv(files[0]);
        EXPECT_TRUE(csv.endsWithNewline);
        std::size_t recorded = 0;
        for (const auto& packet : ApiSession::packets(DROPPED_HEADSET)) {
            recorded += packet["epochTimestamp"] != NEW_RECORDING_ELAPSED ? 1 : 0;
        }
        // Every packet the interface saw with a recording time is a row (the
        // first row's own elapsed time is zero).
        EXPECT_GT(recorded, 0u);
        EXPECT_GE(csv.rows.size(), recorded);
        for (const auto& row : csv.rows) {
            ASSERT_EQ(row.size(), csv.header.size());
        }
        const auto size = std::filesystem::file_size(files[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(std::filesystem::file_size(files[0]), size);
        EXPECT_FALSE(device_api_stop_recording(handle, DROPPED_HEADSET));
    }

    // Detached and attached again like any other failed attachment.
    EXPECT_TRUE(device_api_disconnect(handle, DROPPED_HEADSET));
    EXPECT_EQ(library.session->status(DROPPED_HEADSET), "disconnected");
    EXPECT_EQ(ApiSession::notificationCount("Device was disconnected successfully"), 1);
    ASSERT_TRUE(library.session->attach(DROPPED_HEADSET, c.options));
    EXPECT_TRUE(ApiSession::delivers(DROPPED_HEADSET));
}

INSTANTIATE_TEST_SUITE_P(Cases, RfcommLinkLost, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<LostLinkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quenza
