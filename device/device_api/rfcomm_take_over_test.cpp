// A second RFCOMM headset attached while the first sets up, streams or
// records takes the one RFCOMM transport: the first is detached properly
// before, and no headset is left looking attached without data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_bluetooth.hpp"

namespace quenza {
namespace {

using testing::ApiSession;
using testing::waitUntil;

// The headset addresses tell the simulated devices apart, and the calls and checks below refer to
// a headset by its address.
constexpr const char* KR28_HEADSET = "AA:BB:CC:DD:EE:01";
constexpr const char* TOLVAR_HEADSET = "AA:BB:CC:DD:EE:02";
constexpr const char* PEXA_HEADSET = "AA:BB:CC:DD:EE:03";
constexpr const char* KR28_OPTIONS = R"({"protocol":"ProtocolKR28"})";
constexpr const char* TOLVAR_OPTIONS = R"({"protocol":"ProtocolTolvar"})";
constexpr const char* PEXA_OPTIONS = R"({"protocol":"ProtocolPEXA"})";
constexpr const char* DETACHED = "Device was disconnected successfully";
// A packet whose elapsed text differs from this one counts as decoded while a recording ran; the
// end of the recorded run is found that way.
constexpr const char* RECORDING_START_ELAPSED = "00:00:00.000";

// Looks in the engine's own registry rather than at the reported status, so a headset shown as
// disconnected but still registered is caught. The shared lock is needed because library threads
// can change the map meanwhile.
bool registered(const std::string& id) {
    std::shared_lock lock(connectionsMutex);
    return connections.count(id) != 0;
}

// Every headset the list shows attached delivers data.
void expectNoAttachedHeadsetWithoutData(const ApiSession& session, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        const std::string status = session.status(id);
        // Other states, such as "connecting" or "disconnected", promise no data and pass
        // unchecked.
        if (status == "connected" || status == "recording") {
            EXPECT_TRUE(ApiSession::delivers(id)) << id << " is shown " << status << " but delivers nothing";
        }
    }
}

// The separator keeps neighbouring fields from running together: "1" and "23" would otherwise
// equal "12" and "3".
std::string counterIdentity(const std::string& bluetoothTimestamp, const std::string& elapsed,
                            const std::string& counter) {
    return bluetoothTimestamp + "|" + elapsed + "|" + counter;
}

TEST(RfcommTakeOver, TheRecordingHeadsetIsDetachedWithItsWholeRecording) {
    testing::SimulatedLibrary library(
        {testing::simDevice(sim::Model::KR28, KR28_HEADSET), testing::simDevice(sim::Model::Tolvar, TOLVAR_HEADSET)});
    void* handle = library.handle();
    ASSERT_TRUE(library.session->attach(KR28_HEADSET, R"({"protocol":"ProtocolKR28"})"));
    const std::string folder = library.home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, KR28_HEADSET, folder.c_str(), "first"));
    // Lists the folder afresh on each call.
    const auto files = [&] { return testing::filesIn(folder); };
    ASSERT_EQ(files().size(), 1u);
    const std::string path = files()[0];
    // Waits for 500 rows so that the take-over hits a recording well under way, with enough rows
    // for a gap to show.
    ASSERT_TRUE(waitUntil([&] { return testing::readCsv(path).rows.size() >= 500; }));

    // This attach is the only trigger: the test itself neither stops the first recording nor
    // disconnects its headset. The checks that follow do not wait, so the first headset must be
    // fully detached by the time the second is attached.
    ASSERT_TRUE(library.session->attach(TOLVAR_HEADSET, R"({"protocol":"ProtocolTolvar"})"));
    EXPECT_EQ(library.session->status(KR28_HEADSET), "disconnected");
    EXPECT_FALSE(registered(KR28_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount("Stopped recording"), 1);
    EXPECT_EQ(ApiSession::notificationCount("Device was disconnected successfully"), 1);
    const auto notes = ApiSession::notifications();
    // The recording has to be stopped before the detach is announced, so its notice must stand
    // earlier in the list.
    EXPECT_LT(std::find(notes.begin(), notes.end(), "Stopped recording"),
              std::find(notes.begin(), notes.end(), "Device was disconnected successfully"));

    // The rows are one unbroken run of the packets the interface was given,
    // and no packet decoded while recording is missing from the file.
    const testing::CsvFile csv = testing::readCsv(path);
    // Must be an ASSERT, since rowIdentity(0) below reads the first row.
    ASSERT_GE(csv.rows.size(), 500u);
    EXPECT_TRUE(csv.endsWithNewline);
    const auto packets = ApiSession::packets(KR28_HEADSET);
    const auto packetIdentity = [&](std::size_t i) {
        const auto& packet = packets[i];
        // The counter is a number in the packet but text in the file, so it is turned into text
        // for the comparison.
        return counterIdentity(packet["bluetoothTimestamp"], packet["epochTimestamp"],
                               std::to_string(packet["counter"].get<long>()));
    };
    const auto rowIdentity = [&](std::size_t i) {
        return counterIdentity(csv.rows[i][0], csv.rows[i][1], csv.rows[i][3]);
    };
    // Skips the packets delivered before the recording began, up to the one that became the first
    // row.
    std::size_t first = 0;
    while (first < packets.size() && packetIdentity(first) != rowIdentity(0)) {
        ++first;
    }
    // If no packet matched, first equals packets.size() and this fails, as there are at least 500
    // rows. It also keeps first + i in range in the loop below.
    ASSERT_LE(first + csv.rows.size(), packets.size());
    // Both sequences advance in step, so one missing, repeated or reordered row makes the
    // comparison fail from there on.
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(packetIdentity(first + i), rowIdentity(i)) << "row " << i;
    }
    // Counts packets after the last row that still carry a recording time. With first at 120 and
    // 500 rows, runEnd is 620; if packets 620 and 621 have non-zero elapsed texts and 622 does
    // not, after ends at 622 and two packets are reported missing.
    std::size_t after = first + csv.rows.size();
    const std::size_t runEnd = after;
    while (after < packets.size() && packets[after]["epochTimestamp"] != RECORDING_START_ELAPSED) {
        ++after;
    }
    EXPECT_EQ(after, runEnd) << after - runEnd << " packets decoded while recording are missing from the file";

    // The new headset streams.
    EXPECT_TRUE(waitUntil([] { return !ApiSession::packets(TOLVAR_HEADSET).empty(); }));
}

// How far the first headset got when the second attach comes.
enum class FirstHeadset { SettingUp, Streaming };

class RfcommTakeOverOf : public ::testing::TestWithParam<FirstHeadset> {};

// Runs once for each FirstHeadset value; only the way the first headset is brought up differs, and
// the outcome must be the same.
TEST_P(RfcommTakeOverOf, TheFirstHeadsetIsDetachedWhateverItsState) {
    testing::SimulatedLibrary library(
        {testing::simDevice(sim::Model::KR28, KR28_HEADSET), testing::simDevice(sim::Model::Tolvar, TOLVAR_HEADSET)});
    if (GetParam() == FirstHeadset::SettingUp) {
        // Calls the entry point directly, because the second attach has to arrive before this
        // set-up has finished.
        ASSERT_TRUE(device_api_connect(library.handle(), KR28_HEADSET, KR28_OPTIONS));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Proves that the pause ended in the middle of the set-up; otherwise this case would only
        // repeat the streaming one.
        ASSERT_EQ(library.session->status(KR28_HEADSET), "connecting");
    } else {
        ASSERT_TRUE(library.session->attach(KR28_HEADSET, KR28_OPTIONS));
        ASSERT_TRUE(ApiSession::delivers(KR28_HEADSET));
    }

    ASSERT_TRUE(library.session->attach(TOLVAR_HEADSET, TOLVAR_OPTIONS));
    EXPECT_EQ(library.session->status(KR28_HEADSET), "disconnected");
    EXPECT_FALSE(registered(KR28_HEADSET));
    EXPECT_EQ(ApiSession::notificationCount(DETACHED), 1);
    EXPECT_TRUE(ApiSession::delivers(TOLVAR_HEADSET));
    // A set-up that was cut short does not come back later.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(library.session->status(KR28_HEADSET), "disconnected");
    expectNoAttachedHeadsetWithoutData(*library.session, {KR28_HEADSET, TOLVAR_HEADSET});
}

INSTANTIATE_TEST_SUITE_P(States, RfcommTakeOverOf, ::testing::Values(FirstHeadset::SettingUp, FirstHeadset::Streaming),
                         [](const ::testing::TestParamInfo<FirstHeadset>& info) {
                             // These names become part of the test names, in place of the index
                             // that GoogleTest would append.
                             return info.param == FirstHeadset::SettingUp ? std::string("SettingUp")
                                                                          : std::string("Streaming");
                         });

TEST(RfcommTakeOver, ThreeAttachesAtOnceLeaveTheLastOneStreaming) {
    testing::SimulatedLibrary library({testing::simDevice(sim::Model::KR28, KR28_HEADSET),
                                       testing::simDevice(sim::Model::Tolvar, TOLVAR_HEADSET),
                                       testing::simDevice(sim::Model::Pexa, PEXA_HEADSET)});
    void* handle = library.handle();
    // The three requests go out back to back, so a later one can arrive while an earlier headset
    // is still being set up.
    ASSERT_TRUE(device_api_connect(handle, KR28_HEADSET, KR28_OPTIONS));
    ASSERT_TRUE(device_api_connect(handle, TOLVAR_HEADSET, TOLVAR_OPTIONS));
    ASSERT_TRUE(device_api_connect(handle, PEXA_HEADSET, PEXA_OPTIONS));
    // Only the last headset is waited for, with a generous limit because earlier set-ups may have
    // to be wound down first.
    ASSERT_TRUE(
        waitUntil([&] { return library.session->status(PEXA_HEADSET) == "connected"; }, std::chrono::seconds(30)));

    EXPECT_EQ(library.session->status(KR28_HEADSET), "disconnected");
    EXPECT_EQ(library.session->status(TOLVAR_HEADSET), "disconnected");
    EXPECT_FALSE(registered(KR28_HEADSET));
    EXPECT_FALSE(registered(TOLVAR_HEADSET));
    // One notice for each displaced headset and none for the last, so a headset detached twice or
    // silently would change the count.
    EXPECT_EQ(ApiSession::notificationCount(DETACHED), 2);
    EXPECT_TRUE(ApiSession::delivers(PEXA_HEADSET));
    expectNoAttachedHeadsetWithoutData(*library.session, {KR28_HEADSET, TOLVAR_HEADSET, PEXA_HEADSET});
}

}  // namespace
}  // namespace quenza
