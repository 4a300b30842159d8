// A second RFCOMM headset attached while the first records takes the one
// RFCOMM transport: the first is detached properly before.
#include <gtest/gtest.h>

#include <algorithm>
#include <shared_mutex>
#include <thread>

#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::waitUntil;

constexpr const char* KR28 = "AA:BB:CC:DD:EE:01";
constexpr const char* TOLVAR = "AA:BB:CC:DD:EE:02";
constexpr const char* ZERO_ELAPSED = "00:00:00.000";
// Packets decoded while the status still read "recording" but handed to the
// CSV streamer after the stop changed it.
constexpr std::size_t STOP_RACE_ALLOWANCE = 16;

bool registered(const std::string& id) {
    std::shared_lock lock(connectionsMutex);
    return connections.count(id) != 0;
}

std::string identity(const std::string& bluetoothTimestamp, const std::string& elapsed, const std::string& counter) {
    return bluetoothTimestamp + "|" + elapsed + "|" + counter;
}

TEST(RfcommTakeOver, TheRecordingHeadsetIsDetachedWithItsWholeRecording) {
    testing::SimulatedLibrary library(
        {testing::simDevice(sim::Model::KR28, KR28), testing::simDevice(sim::Model::Tolvar, TOLVAR)});
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(KR28, R"({"protocol":"ProtocolKR28"})"));
    const std::string folder = library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, KR28, folder.c_str(), "first"));
    const auto files = [&] { return testing::filesIn(folder); };
    ASSERT_EQ(files().size(), 1u);
    const std::string path = files()[0];
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(path).rows.size() >= 500; }));

    ASSERT_TRUE(library.session->attach(TOLVAR, R"({"protocol":"ProtocolTolvar"})"));
    EXPECT_EQ(library.session->status(KR28), "disconnected");
    EXPECT_FALSE(registered(KR28));
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 1);
    EXPECT_EQ(ApiSession::notificationCount("Device was disconnected successfully"), 1);
    const auto notes = ApiSession::notifications();
    EXPECT_LT(std::find(notes.begin(), notes.end(), "Stopped recording"),
              std::find(notes.begin(), notes.end(), "Device was disconnected successfully"));

    // The rows are one unbroken run of the packets the interface was given,
    // and no packet decoded while recording is missing from the file.
    const testing::CsvFile csv = testing::readCsv(path);
    ASSERT_GE(csv.rows.size(), 500u);
    EXPECT_TRUE(csv.endsWithNewline);
    const auto packets = ApiSession::packets(KR28);
    const auto packetIdentity = [&](std::size_t i) {
        const auto& packet = packets[i];
        return identity(packet["bluetoothTimestamp"], packet["epochTimestamp"],
                        std::to_string(packet["counter"].get<long>()));
    };
    const auto rowIdentity = [&](std::size_t i) { return identity(csv.rows[i][0], csv.rows[i][1], csv.rows[i][3]); };
    std::size_t first = 0;
    while (first < packets.size() && packetIdentity(first) != rowIdentity(0)) {
        ++first;
    }
    ASSERT_LE(first + csv.rows.size(), packets.size());
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(packetIdentity(first + i), rowIdentity(i)) << "row " << i;
    }
    std::size_t after = first + csv.rows.size();
    const std::size_t runEnd = after;
    while (after < packets.size() && packets[after]["epochTimestamp"] != ZERO_ELAPSED) {
        ++after;
    }
    EXPECT_LE(after - runEnd, STOP_RACE_ALLOWANCE) << "packets decoded while recording are missing from the file";

    // The new headset streams.
    EXPECT_TRUE(waitUntil([] { return !ApiSession::packets(TOLVAR).empty(); }));
}

}  // namespace
}  // namespace quenza
