// The close clean-up against the real device library and simulated headsets.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "src/app/application.hpp"
#include "src/app/events.hpp"
#include "src/app/testing/headless_app.hpp"
#include "device/testing/temp_home.hpp"

namespace quenza::app {
namespace {

// Each id is also the address of a simulated headset in the configuration below. The names tell
// the state a headset is in when the close arrives; IDLE is never attached.
constexpr const char* RECORDING = "00:1A:7D:DA:72:02";
constexpr const char* CONNECTED = "00:1A:7D:DA:72:01";
constexpr const char* CONNECTING = "00:1A:7D:DA:71:03";
constexpr const char* FAILED = "00:1A:7D:DA:73:04";
constexpr const char* IDLE = "00:1A:7D:DA:72:05";

class WindowCloseTest : public ::testing::Test {
protected:
    WindowCloseTest() {
        const std::string config = home_.path() + "/sim.json";
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before set-up can look for it.
        std::ofstream(config) << R"({"devices": [
            {"address": "00:1A:7D:DA:72:02", "name": "Tolvar-rec", "model": "Tolvar"},
            {"address": "00:1A:7D:DA:72:01", "name": "KR28-metric", "model": "KR28"},
            {"address": "00:1A:7D:DA:71:03", "name": "KR28-slow", "model": "KR28", "faults": {"replyDelayMs": 4000}},
            {"address": "00:1A:7D:DA:73:04", "name": "KR28-dropped", "model": "KR28", "faults": {"linkDropAfterMs": 2000}},
            {"address": "00:1A:7D:DA:72:05", "name": "Tolvar-idle", "model": "Tolvar"}
        ]})";
        // Both variables are set before setUpApplication, so that the library finds the simulated
        // headsets and not a real adapter.
        setenv("QUENZA_SIM_CONFIG", config.c_str(), 1);
        setenv("QUENZA_BLUETOOTH", "sim", 1);
        setUpApplication(state_, harness_.app);
        harness_.listen(EVENT_NOTIFICATIONS);
        harness_.listen(EVENT_DEVICE_STATUS);
    }
    std::map<std::string, std::string> statuses() {
        std::map<std::string, std::string> byId;
        for (const Device& device : state_.device->devices()) byId[device.id] = device.status;
        return byId;
    }
    bool waitForStatus(const std::string& id, const std::string& status) {
        for (int i = 0; i < 1800; ++i) {  // up to 90 s on a loaded machine
            // An id the library does not list gives an empty status here, which matches none of
            // the awaited ones, so the wait goes on.
            if (statuses()[id] == status) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // An answer of "true" does not mean connected: the slow headset gets it while still
    // "connecting", so callers wait for the status themselves. A failed ASSERT leaves only this
    // helper, not the test.
    void attach(const char* id, nlohmann::json options) {
        const auto answer = harness_.call("connect_device", {{"deviceId", id}, {"options", options}});
        ASSERT_EQ(answer.text, "true") << id;
    }

    // The order matters: `harness_` takes a reference to `state_`, which must be built before it
    // and outlive it, and the home folder goes last because the others may still use it.
    quenza::testing::TempHome home_{"app-close", quenza::testing::TempHome::Runtime::Own};
    AppState state_;
    testing::Harness harness_{state_};
};

TEST_F(WindowCloseTest, EveryAttachedDeviceIsDetachedWhateverItsStatusAndRecordingsStopFirst) {
    const nlohmann::json plain = {{"enableLsl", false}};
    const nlohmann::json metric = {
        {"enableLsl", false}, {"protocol", "ProtocolKR28"}, {"connectionType", "ble"}, {"sessionType", "metrics"}};
    // One at a time: an RFCOMM attach detaches every other RFCOMM headset, so
    // only one is over RFCOMM and the others are over Bluetooth Low Energy.
    // The KR28 whose link drops ends "failed".
    const std::tuple<const char*, nlohmann::json, const char*> attachments[] = {
        {FAILED, metric, "failed"},
        {RECORDING, plain, "connected"},
        {CONNECTED, metric, "connected"},
    };
    // Each headset must reach its status before the next is attached. The one that fails comes
    // first, so its link drop is over before the recording starts.
    for (const auto& [id, options, status] : attachments) {
        attach(id, options);
        ASSERT_TRUE(waitForStatus(id, status)) << id << " is " << statuses()[id] << ", not " << status;
    }
    ASSERT_EQ(harness_.call("start_recording", {{"deviceId", RECORDING}, {"path", home_.path() + "/rec"},
                                                {"sessionName", "close test"}}).text,
              "true");
    // Attached last and not waited for: its replies are delayed by 4000 ms, so the close has to
    // arrive while it is still "connecting".
    attach(CONNECTING, metric);
    ASSERT_EQ(statuses()[CONNECTING], "connecting");

    // The clean-up walks the library's list in its order.
    const std::vector<Device> before = state_.device->devices();
    ::testing::internal::CaptureStderr();
    // True only when a close handler is installed, so this also checks that set-up did so.
    ASSERT_TRUE(harness_.main->requestClose());
    const std::string err = ::testing::internal::GetCapturedStderr();

    for (const auto& [id, status] : statuses()) EXPECT_EQ(status, "disconnected") << id;
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // The library's own log and system-log lines aside.
        for (const char* prefix : {"Window close", "Cleaning up", "Stopped recording", "Successfully", "Error ",
                                   "Device cleanup"}) {
            if (line.starts_with(prefix)) lines.push_back(line);
        }
    }
    // Built from the list taken before the close, since afterwards every status reads
    // "disconnected" and the lines could not be derived from it.
    std::vector<std::string> expected = {"Window close requested, performing device cleanup..."};
    for (const Device& device : before) {
        if (device.id == IDLE) {
            EXPECT_EQ(device.status, "disconnected");
            continue;
        }
        expected.push_back("Cleaning up device: " + device.name + " (status: " + device.status + ")");
        if (device.id == RECORDING) {
            EXPECT_EQ(device.status, "recording");
            expected.push_back("Stopped recording for device: " + device.name);
        }
        expected.push_back("Successfully disconnected device: " + device.name);
    }
    expected.push_back("Device cleanup completed, allowing window to close");
    // 11 lines: the first and the last, two for each of the four attached headsets, and one for
    // the stopped recording. The fixed count catches a headset missing from `before`, which the
    // comparison alone would not.
    EXPECT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines, expected) << err;
    // The expected lines repeat whatever status `before` held, so they would match even if the
    // slow headset had already connected. This makes sure that the three states were really met.
    for (const char* status : {"(status: connecting)", "(status: failed)", "(status: connected)"}) {
        EXPECT_NE(err.find(status), std::string::npos) << status;
    }

    // The library's own callbacks reached the page that attached.
    int detached = 0;
    for (const nlohmann::json& note : harness_.main->events(EVENT_NOTIFICATIONS)) {
        detached += note.value("message", "") == "Device was disconnected successfully";
    }
    // One for each attached headset; the idle one gives none.
    EXPECT_EQ(detached, 4);
    EXPECT_FALSE(harness_.main->events(EVENT_DEVICE_STATUS).empty());
}

// The whole of standard error is compared here, unfiltered, so a line for a headset that was never
// attached would fail the test.
TEST_F(WindowCloseTest, WithNothingAttachedOnlyTheFirstAndLastLines) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(harness_.main->requestClose());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Window close requested, performing device cleanup...\n"
              "Device cleanup completed, allowing window to close\n");
}

}  // namespace
}  // namespace quenza::app
