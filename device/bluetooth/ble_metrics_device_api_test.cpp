// A KR28 in metric mode through the library's entry points, over a simulated BLE headset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "device/bluetooth/ble_address_cache.hpp"
#include "device/bluetooth/ble_bridge.hpp"
#include "device/engine/connection_registry.hpp"
#include "device/device_api/device_api.hpp"
#include "device/device_api/device_api_entry_points.hpp"
#include "device/base/headset_commands.hpp"
#include "device/protocols/testing/recording_logger.hpp"
#include "device/testing/api_session.hpp"
#include "device/testing/bluez_test_world.hpp"
#include "device/testing/recording_callbacks.hpp"
#include "device/testing/sim_ble_headsets.hpp"
#include "device/testing/sim_bluetooth.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza {
namespace {

using testing::countOf;
using testing::packetsOfType;
using testing::RecordedCallbacks;
using testing::RecordingLogger;
using testing::simDevice;
using testing::statusLinesFor;
using testing::waitUntil;

constexpr const char* METRICS_KR28 = "AA:BB:CC:DD:EE:01";
// The attach options, passed to the library as JSON text.
constexpr const char* METRICS = R"({"protocol":"ProtocolKR28","connectionType":"ble","sessionType":"metrics"})";

class BleMetricsDeviceApiTest : public ::testing::Test {
protected:
    // Before any attach makes a client.
    void SetUp() override { BleBridge::setClientTimingForTests(testing::fastBleClientTiming()); }

    std::string status() { return library.session->status(METRICS_KR28); }

    // Looks for a whole log message, not for a part of one.
    bool logged(const std::string& line) {
        const auto lines = library.log.messages();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    testing::SimulatedLibrary library{{simDevice(sim::Model::KR28, METRICS_KR28)}, LogLevel::DEBUG};
    // These two are references into `library`, so they must be declared after it. `bluetooth`
    // refers to the owning pointer itself, which lets a test put a new simulation in its place.
    // `handle` is a copy and has to be fetched again once the session is replaced.
    testing::TempHome& home = library.home;
    std::unique_ptr<testing::SimBluetooth>& bluetooth = library.bluetooth;
    void* handle = library.handle();
};

TEST_F(BleMetricsDeviceApiTest, AttachRecordFocusAndDetachWithTheSessionCommands) {
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    // A true answer from the connect only says that the attach began; whether it succeeded shows
    // in the status, so the tests wait for that.
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    // Focus packets go out in batches once another packet follows them.
    ASSERT_TRUE(waitUntil([&] { return packetsOfType("p2") >= 2; }, std::chrono::seconds(20)));
    EXPECT_GE(packetsOfType("sensorQuality"), 1u);

    const auto characteristics = nlohmann::json::parse(device_api_get_ble_characteristics(METRICS_KR28));
    ASSERT_EQ(characteristics.size(), 3u);
    EXPECT_EQ(characteristics[2]["uuid"], KR28_BLE_EEG_DATA_CHARACTERISTIC_UUID);
    EXPECT_TRUE(device_api_ble_subscribe_characteristic(METRICS_KR28, KR28_BLE_NOTIFY_CHAR_UUID.c_str()));
    // The bytes are given as a JSON array of decimal numbers, here 09 9A 03 32 in hexadecimal.
    EXPECT_TRUE(device_api_ble_write_characteristic(METRICS_KR28, KR28_BLE_WRITE_CHAR_UUID.c_str(), "[9,154,3,50]"));
    // The headset has no characteristic with this UUID, so the write is refused.
    EXPECT_FALSE(device_api_ble_write_characteristic(METRICS_KR28, "0000FFFF-0000-1000-8000-00805F9B34FB", "[1]"));

    const std::string folder = home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, METRICS_KR28, folder.c_str(), "focus session"));
    // Counted after the recording began, so the packets awaited below arrive while it runs.
    const std::size_t focusBefore = packetsOfType("p2");
    const std::size_t qualityBefore = packetsOfType("sensorQuality");
    ASSERT_TRUE(waitUntil([&] { return packetsOfType("p2") >= focusBefore + 3; }, std::chrono::seconds(20)));
    // Quality packets must arrive during the recording as well; otherwise their absence from the
    // file would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return packetsOfType("sensorQuality") >= qualityBefore + 2; },
                          std::chrono::seconds(20)));
    ASSERT_TRUE(device_api_stop_recording(handle, METRICS_KR28));

    std::vector<std::filesystem::path> files;
    // The test does not know the file's name, so it lists the folder and expects exactly one
    // entry.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    std::ifstream csv(files[0]);
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, "BluetoothTimestamp,EpochTimestamp,Focus,Interpolated");
    // Only focus rows: a sensor-quality row would carry the many columns of a KR28 frame.
    int rows = 0;
    for (std::string row; std::getline(csv, row); ++rows) {
        // Three commas make the four columns of the header; the last one says that the row was not
        // interpolated.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 3) << row;
        EXPECT_EQ(row.substr(row.size() - 3), ",no") << row;
    }
    // Fewer than the three packets awaited, so one still on its way at the stop does not fail the
    // test.
    EXPECT_GE(rows, 2);

    // Drops the lines told so far, leaving only those of the disconnect.
    RecordedCallbacks::instance().clear();
    ASSERT_TRUE(device_api_disconnect(handle, METRICS_KR28));
    std::vector<std::string> commands;
    for (const auto& line : statusLinesFor(METRICS_KR28)) {
        if (line.rfind("[CMD]", 0) == 0) {
            commands.push_back(line);
        }
    }
    // Comparing the whole list fixes the order too: the session is stopped before its data is
    // deleted, and no other command is told.
    EXPECT_EQ(commands, (std::vector<std::string>{"[CMD] Sending stop_session (disconnect)...", "[CMD] stop_session: OK",
                                                  "[CMD] Cleaning up session data on headset...",
                                                  "[CMD] Session data deleted ✓"}));
    EXPECT_TRUE(logged("deleteLastSession: success"));
    EXPECT_EQ(status(), "disconnected");
    // The client leaves the registry with the detach, so a later attach makes a new one.
    EXPECT_EQ(BleBridge::clientForDevice(METRICS_KR28), nullptr);
}

TEST_F(BleMetricsDeviceApiTest, AReattachWhileRecordingStopsTheSessionAndStartsAgain) {
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    const std::string folder = home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, METRICS_KR28, folder.c_str(), "interrupted"));
    // Connects again with the recording running and no disconnect in between.
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    // Counted after the second attach, so the packets awaited next show that its stream runs.
    const std::size_t before = packetsOfType("p2");
    ASSERT_TRUE(waitUntil([&] { return packetsOfType("p2") >= before + 2; }, std::chrono::seconds(20)));
    // One line for each attach: the second connect was not simply answered by the attachment
    // already there.
    EXPECT_EQ(countOf(statusLinesFor(METRICS_KR28), "Device connected"), 2);
}

// The link goes while the stop of a recording runs: the attachment must not
// come out of the stop looking usable.
TEST_F(BleMetricsDeviceApiTest, ALinkLostDuringARecordingStopLeavesTheAttachmentFailed) {
    if (bluetooth->bluez) {
        GTEST_SKIP() << "drops the link through the simulated central";
    }
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    const std::string folder = home.path() + "/Recordings";
    ASSERT_TRUE(device_api_start_recording(handle, METRICS_KR28, folder.c_str(), "cut"));
    ASSERT_TRUE(waitUntil([&] { return packetsOfType("sensorQuality") >= 2; }, std::chrono::seconds(20)));

    // Atomic because the stopping thread writes it.
    std::atomic<bool> stopped{false};
    // The stop blocks until it is done, so it runs on its own thread while this one cuts the link
    // in the middle.
    std::thread stopper([&] { stopped = device_api_stop_recording(handle, METRICS_KR28); });
    // The status reads "stopped" while the stop is still at work, which marks the moment to drop
    // the link.
    const bool sawStopping = waitUntil([&] { return status() == "stopped"; }, std::chrono::seconds(5));
    if (sawStopping) {
        testing::simBleCentrals().dropLink(METRICS_KR28);
    }
    // Joined before anything is asserted: a fatal assertion returns from the test, and destroying
    // a thread that was not joined ends the process.
    stopper.join();
    ASSERT_TRUE(sawStopping);
    // The stop itself still succeeds, but the lost link decides the status, and it is told once.
    EXPECT_TRUE(stopped);
    EXPECT_EQ(status(), "failed");
    EXPECT_EQ(countOf(statusLinesFor(METRICS_KR28), "BLE link lost — headset disconnected ✗"), 1);
    // A failed attachment still has to be detached before its status becomes "disconnected".
    EXPECT_TRUE(device_api_disconnect(handle, METRICS_KR28));
    EXPECT_EQ(status(), "disconnected");
}

// The headset is heard only after the attach gave up: the failed attach
// stays failed and silent, and the headset is not held by it.
TEST_F(BleMetricsDeviceApiTest, AHeadsetHeardAfterTheAttachFailedIsNeitherConnectedNorTold) {
    if (bluetooth->bluez) {
        GTEST_SKIP() << "holds the advertisements of the simulated central";
    }
    // Starts from the fixture's fast timing and changes only the number of polls, 5 ms apart,
    // which bounds how long the open waits. It must be set before the connect that makes the
    // client; SetUp restores the fast timing for the next test.
    BleClientTiming timing = testing::fastBleClientTiming();
    timing.openPolls = 60;  // 300 ms
    BleBridge::setClientTimingForTests(timing);
    // Keeps the headset unheard, so the attach runs out of time instead of being refused.
    testing::simBleCentrals().holdAdvertisements(METRICS_KR28, true);
    // Still true although the attach is bound to fail, since the failure comes later.
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "failed"; }, std::chrono::seconds(20)));
    // Awaited apart from the status, so that the line count taken next includes all that the
    // failure tells.
    ASSERT_TRUE(waitUntil([&] {
        return testing::ApiSession::notificationCount(DETACH_AND_TRY_AGAIN_ERROR) == 1;
    }));
    const std::size_t toldAtFailure = statusLinesFor(METRICS_KR28).size();
    testing::simBleCentrals().holdAdvertisements(METRICS_KR28, false);
    // Several advertisements later.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto lines = statusLinesFor(METRICS_KR28);
    EXPECT_EQ(lines.size(), toldAtFailure) << lines.back();
    // No link may have been made in the background: a headset held by a failed attach could not be
    // reached by the next one.
    EXPECT_EQ(testing::simBleCentrals().linksTo(METRICS_KR28), 0);
    EXPECT_EQ(status(), "failed");
    EXPECT_TRUE(device_api_disconnect(handle, METRICS_KR28));
}

// Over BlueZ only (QUENZA_TEST_BLUEZ_WORLD): BlueZoo's own link events.
TEST_F(BleMetricsDeviceApiTest, OverBluezALinkDroppedByBluezFailsTheAttachment) {
    if (!bluetooth->bluez) {
        GTEST_SKIP() << "needs the BlueZ world";
    }
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    // The link is dropped from BlueZ's side and not through the library, which has to learn of it
    // from an event.
    bluetooth->bluez->world.disconnect(0, METRICS_KR28);
    // The event comes on its own time, so the status is awaited instead of read once.
    EXPECT_TRUE(waitUntil([&] { return status() == "failed"; }, std::chrono::seconds(20)));
    EXPECT_EQ(countOf(statusLinesFor(METRICS_KR28), "BLE link lost — headset disconnected ✗"), 1);
    EXPECT_TRUE(device_api_disconnect(handle, METRICS_KR28));
    // The detach removes the client even though its link was already gone.
    EXPECT_EQ(BleBridge::clientForDevice(METRICS_KR28), nullptr);
}

TEST_F(BleMetricsDeviceApiTest, OverBluezARestartFindsTheHeadsetThroughTheAddressCache) {
    if (!bluetooth->bluez) {
        GTEST_SKIP() << "needs the BlueZ world";
    }
    // The cache is one object for the whole process; this drops entries left by earlier tests, so
    // the first connect starts without them.
    BleAddressCache::instance().resetForTests();
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    // Saved at every subscription of a verified connection: the notify and the focus one.
    EXPECT_GE(countOf(statusLinesFor(METRICS_KR28), "device identifier cached — next connection will be direct ✓"), 1);
    ASSERT_TRUE(device_api_disconnect(handle, METRICS_KR28));
    // A new process in a new BlueZ session that knows the paired headset: the file is read again.
    library.session.reset();
    // The session goes before the Bluetooth it runs on. The temporary home stays, and with it the
    // cache file that links the two runs.
    bluetooth.reset();
    // Empties memory too, so the identifier used below can only come from the file.
    BleAddressCache::instance().resetForTests();
    // The line counts below then cover the second run only.
    RecordedCallbacks::instance().clear();
    sim::Config config;
    config.devices = {simDevice(sim::Model::KR28, METRICS_KR28)};
    bluetooth = std::make_unique<testing::SimBluetooth>(config);
    library.session = std::make_unique<testing::ApiSession>();
    // The old handle belonged to the session that was just replaced.
    handle = library.handle();
    ASSERT_TRUE(device_api_connect(handle, METRICS_KR28, METRICS));
    ASSERT_TRUE(waitUntil([&] { return status() == "connected"; }, std::chrono::seconds(20)));
    const auto lines = statusLinesFor(METRICS_KR28);
    // Both counts are needed: the direct connect was used, and no scan was started beside it.
    EXPECT_EQ(countOf(lines, "BLE: connecting via cached CB UUID (exact device) ✓"), 1);
    EXPECT_EQ(countOf(lines, "BLE: scanning for KR28 peripheral (will attempt MAC match via adv data)…"), 0);
    // Focus packets show that the direct connection carries data and is not merely reported as
    // connected.
    ASSERT_TRUE(waitUntil([&] { return packetsOfType("p2") >= 1; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace quenza
